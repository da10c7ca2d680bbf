// What a screen reader gets from the Scintilla controls: nothing that costs
// per paint while none listens, QScintilla's caret and text once one does;
// and what an input method gets from the editor: the caret's line.

#include "AppFixture.h"
#include "console/FormConsole.h"
#include "editor/CodeEditor.h"
#include "editor/FormMain.h"
#include "shared/OutputPane.h"

#include <QAccessible>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QtTest>

class TestEditorAccessibility : public QObject {
    Q_OBJECT

private:
    static QsciScintillaBase* control(const QString& which)
    {
        if (which == QLatin1String("editor"))
            return FormMain->m_reCode;
        if (which == QLatin1String("editor output"))
            return FormMain->m_reOutput;
        return FormConsole->m_reOutput;
    }

private slots:
    void initTestCase()
    {
        CreateForms();
        FormMain->show();
        FormConsole->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
        QVERIFY(QTest::qWaitForWindowExposed(FormConsole));
    }

    void cleanupTestCase() { DestroyForms(); }

    void cleanup() { QAccessible::setActive(false); }

    void controls_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("name");
        QTest::newRow("editor") << "editor" << "Source";
        QTest::newRow("editor output") << "editor output" << "Output";
        QTest::newRow("console transcript") << "console transcript" << "Console transcript";
    }

    // Without a listener: named, no caret tracking.
    void controls()
    {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control(which));
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), name);
        QCOMPARE(face->role(), QAccessible::EditableText);
        QVERIFY(!face->textInterface());
    }

    // A reader that starts later sees the caret, in characters, and the text;
    // when it stops, the cheap interface comes back.
    void readerSeesTheCaret_data() { controls_data(); }
    void readerSeesTheCaret()
    {
        QFETCH(QString, which);
        QFETCH(QString, name);
        QsciScintillaBase* sci = control(which);
        const QByteArray text = "local s = \"\xea\xb0\x80\xeb\x82\x98\"\nprint(s)\n";
        sci->SendScintilla(QsciScintillaBase::SCI_SETREADONLY, 0L);
        sci->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, text.constData());
        // After the two Korean characters and the quote: 13 characters, 17 bytes.
        sci->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 17L);
        QAccessibleInterface* before = QAccessible::queryAccessibleInterface(sci);
        QVERIFY(before && !before->textInterface());

        QAccessible::setActive(true);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(sci);
        QVERIFY(face && face->textInterface());
        QCOMPARE(face->text(QAccessible::Name), name);
        QTRY_COMPARE(face->textInterface()->cursorPosition(), 13);
        QCOMPARE(face->textInterface()->text(0, 13), QString::fromUtf8(text.left(17)));

        QAccessible::setActive(false);
        face = QAccessible::queryAccessibleInterface(sci);
        QVERIFY(face && !face->textInterface());
        sci->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    }

    // Lines without a blank one between them: Scintilla's paragraph would be
    // the whole text. Positions count Qt's characters, not bytes.
    void inputMethodGetsTheCaretsLine_data()
    {
        QTest::addColumn<int>("caret"); // byte position
        QTest::addColumn<int>("anchor");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("anchorInLine");
        const QString korean = QString::fromUtf8("s = \"\xea\xb0\x80\xeb\x82\x98\"");
        QTest::newRow("after the Korean") << 23 << 23 << korean << 7 << 7;
        QTest::newRow("line start") << 12 << 12 << korean << 0 << 0;
        QTest::newRow("selection from the line before") << 23 << 2 << korean << 7 << 0;
        QTest::newRow("first line") << 4 << 4 << QStringLiteral("local x = 1") << 4 << 4;
    }
    void inputMethodGetsTheCaretsLine()
    {
        QFETCH(int, caret);
        QFETCH(int, anchor);
        QFETCH(QString, line);
        QFETCH(int, cursor);
        QFETCH(int, anchorInLine);
        CodeEditor* editor = FormMain->m_reCode;
        editor->setTextBytes("local x = 1\ns = \"\xea\xb0\x80\xeb\x82\x98\"\nprint(s)\n");
        editor->SendScintilla(QsciScintillaBase::SCI_SETSEL, long(anchor), long(caret));
        QInputMethodQueryEvent query(Qt::ImSurroundingText | Qt::ImCursorPosition | Qt::ImAnchorPosition);
        QCoreApplication::sendEvent(editor, &query);
        QCOMPARE(query.value(Qt::ImSurroundingText).toString(), line);
        QCOMPARE(query.value(Qt::ImCursorPosition).toInt(), cursor);
        QCOMPARE(query.value(Qt::ImAnchorPosition).toInt(), anchorInLine);
    }

    // The panes too: the newest line, where the caret waits, not the transcript.
    void paneAnswersWithTheCaretsLine()
    {
        OutputPane* pane = FormMain->m_reOutput;
        pane->clearPane();
        for (int i = 0; i < 1000; ++i)
            pane->appendLine(QByteArray::number(i), OutputPane::Blue);
        pane->appendLine("\xea\xb0\x80 last", OutputPane::Red);
        pane->flush();
        QInputMethodQueryEvent query(Qt::ImSurroundingText | Qt::ImCursorPosition);
        QCoreApplication::sendEvent(pane, &query);
        QCOMPARE(query.value(Qt::ImSurroundingText).toString(), QString::fromUtf8("\xea\xb0\x80 last"));
        QCOMPARE(query.value(Qt::ImCursorPosition).toInt(), 0);
        pane->clearPane();
    }

    // Korean typed through an input method still lands at the caret.
    void inputMethodCommitsKorean()
    {
        CodeEditor* editor = FormMain->m_reCode;
        editor->setTextBytes("x = \"\"\n");
        editor->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 5L);
        editor->setFocus();
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8("\xea\xb0\x80"));
        QCoreApplication::sendEvent(editor, &commit);
        QCOMPARE(QByteArray(editor->textBytes()), QByteArray("x = \"\xea\xb0\x80\"\n"));
    }
};

QTEST_MAIN(TestEditorAccessibility)
#include "tst_editor_accessibility.moc"

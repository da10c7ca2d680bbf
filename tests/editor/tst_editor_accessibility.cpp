// What a screen reader gets from the Scintilla controls: nothing that costs
// per paint while none listens, QScintilla's caret and text once one does.

#include "AppFixture.h"
#include "console/FormConsole.h"
#include "editor/FormMain.h"

#include <QAccessible>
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
};

QTEST_MAIN(TestEditorAccessibility)
#include "tst_editor_accessibility.moc"

// Keys in a text that is still being wrapped in the background: they land
// where Scintilla's own would, without waiting for the whole text to wrap.

#include "EditorFixture.h"

#include <QtTest>

class TestEditorLargeText : public QObject {
    Q_OBJECT

private:
    static CodeEditor* code() { return FormMain->m_reCode; }
    static long sci(unsigned msg, unsigned long w = 0, long l = 0) { return code()->SendScintilla(msg, w, l); }

private slots:
    void initTestCase() { QVERIFY(showEditorWindow()); }
    void cleanupTestCase() { DestroyForms(); }

    void ctrlEndWhileWrapping_data()
    {
        QTest::addColumn<int>("lineBytes");
        QTest::addColumn<bool>("shift");
        QTest::newRow("short lines") << 30 << false;
        QTest::newRow("short lines, selecting") << 30 << true;
        QTest::newRow("long lines") << 3000 << false;
        QTest::newRow("long lines, selecting") << 3000 << true;
    }
    void ctrlEndWhileWrapping()
    {
        QFETCH(int, lineBytes);
        QFETCH(bool, shift);
        // A megabyte: a second of wrapping, far from done at the key.
        QByteArray line = "x = " + QByteArray(lineBytes, 'a') + " + b\n";
        QByteArray text;
        while (text.size() < (1 << 20))
            text += line;
        text += "last = 1";
        code()->setTextBytes(text.constData());
        code()->setFocus();
        QTRY_VERIFY(code()->hasFocus());
        sci(QsciScintillaBase::SCI_GOTOPOS, 4);
        QTest::keyClick(code(), Qt::Key_End, shift ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        const long end = sci(QsciScintillaBase::SCI_GETLENGTH);
        QCOMPARE(sci(QsciScintillaBase::SCI_GETCURRENTPOS), end);
        QCOMPARE(sci(QsciScintillaBase::SCI_GETANCHOR), shift ? 4L : end);
        // The caret is in view.
        const long lastLine = sci(QsciScintillaBase::SCI_GETLINECOUNT) - 1;
        const long shown = sci(QsciScintillaBase::SCI_VISIBLEFROMDOCLINE, static_cast<unsigned long>(lastLine));
        const long first = sci(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
        QVERIFY2(shown >= first && shown < first + sci(QsciScintillaBase::SCI_LINESONSCREEN),
                 qPrintable(QString("line %1 shown, view from %2").arg(shown).arg(first)));
        // Up then goes to the line before.
        QTest::keyClick(code(), Qt::Key_Up);
        QCOMPARE(sci(QsciScintillaBase::SCI_LINEFROMPOSITION,
                     static_cast<unsigned long>(sci(QsciScintillaBase::SCI_GETCURRENTPOS))),
                 lastLine - 1);
        code()->clearText();
    }
};

QTEST_MAIN(TestEditorLargeText)
#include "tst_editor_largetext.moc"

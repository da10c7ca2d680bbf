// What a screen reader gets from the Scintilla controls: nothing that costs
// per paint while none listens, the caret, the text and each character's
// place once one does, in Qt's UTF-16 offsets, through edits and undo; and
// what an input method gets from the editor: the caret's line.

#include "AppFixture.h"
#include "console/FormConsole.h"
#include "editor/CodeEditor.h"
#include "editor/FormMain.h"
#include "shared/OutputPane.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QtTest>

// Puts a known text into a Scintilla control by direct messages, asks Qt's accessibility or input
// method interface about it, and compares the two views. The texts mix characters of one, three
// and four bytes, so byte positions and UTF-16 offsets soon drift apart and a mix-up shows. The
// tests work on forms built once by initTestCase(), so what one leaves in a control is there for
// the next. Whether a reader listens is one switch for the whole process: readerText() turns it
// on, and cleanup() turns it off again, since some tests have to start without one.
class TestEditorAccessibility : public QObject {
    Q_OBJECT

private:
    // Maps the name in a data row to its control. Only the two editor names are compared; any
    // other string, "console transcript" among them, ends at the console's pane, so a misspelt row
    // would quietly test that one.
    static QsciScintillaBase* control(const QString& which)
    {
        if (which == QLatin1String("editor"))
            return FormMain->m_reCode;
        if (which == QLatin1String("editor output"))
            return FormMain->m_reOutput;
        return FormConsole->m_reOutput;
    }


    // Korean (three bytes, one unit), an emoji (four bytes, two units) and
    // plain lines.
    static QByteArray mixedText()
    {
        return "local s = \"\xea\xb0\x80\xeb\x82\x98\"\nprint(s) -- \xf0\x9f\x98\x80!\n\nx = 1\n";
    }

    // Null if the control has no interface or one without text, so callers check it before use.
    // The pointer belongs to an interface that Qt keeps, not to the caller, and is good only while
    // that interface lives.
    static QAccessibleTextInterface* readerText(QsciScintillaBase* sci)
    {
        // Comes before the query, because the controls offer a text interface only while
        // accessibility is active, as controls() checks.
        QAccessible::setActive(true);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(sci);
        return face ? face->textInterface() : nullptr;
    }

    static QByteArray bytesOf(QsciScintillaBase* sci)
    {
        const long length = sci->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        // One byte more than the length: SCI_GETTEXT ends what it writes with a NUL, and chop()
        // takes that off again.
        QByteArray text(length + 1, '\0');
        sci->SendScintilla(QsciScintillaBase::SCI_GETTEXT, static_cast<unsigned long>(length + 1), text.data());
        text.chop(1);
        return text;
    }

    // Every character boundary of the text: its offset is the length of the
    // text before it in UTF-16, and the offset leads back to it.
    static void offsetsAgreeWithTheText(QsciScintillaBase* sci, QAccessibleTextInterface* text)
    {
        const QByteArray bytes = bytesOf(sci);
        QCOMPARE(text->characterCount(), QString::fromUtf8(bytes).size());
        QCOMPARE(text->text(0, text->characterCount()), QString::fromUtf8(bytes));
        for (int pos = 0; pos <= bytes.size(); ++pos) {
            // UTF-8 continuation bytes have the form 10xxxxxx and lie inside a character, where
            // the caret must not stand. Of the emoji's bytes 31 to 34 in mixedText(), only 31 is
            // tried.
            if (pos < bytes.size() && (static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80)
                continue;
            sci->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, long(pos));
            const int expected = int(QString::fromUtf8(bytes.left(pos)).size());
            QCOMPARE(text->cursorPosition(), expected);
            // Tests the conversion back from offset to byte. The caret already stands where it
            // should end, so a wrong result shows as a move.
            text->setCursorPosition(expected);
            QCOMPARE(sci->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), long(pos));
        }
    }

private slots:
    void initTestCase()
    {
        CreateForms();
        FormMain->show();
        FormConsole->show();
        // Character rectangles and screen points need windows that are really shown, so the tests
        // wait for both.
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
        QVERIFY(QTest::qWaitForWindowExposed(FormConsole));
    }

    void cleanupTestCase() { DestroyForms(); }

    // Qt Test calls this after each test and data row, also after a failed one, so a reader left
    // on by an early return doesn't reach a test that expects none.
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
        // Scintilla doesn't change a read-only document, not even for SCI_SETTEXT, and the row may
        // name an output pane.
        sci->SendScintilla(QsciScintillaBase::SCI_SETREADONLY, 0L);
        sci->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, text.constData());
        // After the two Korean characters and the quote: 13 characters, 17 bytes.
        sci->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 17L);
        // Asked for once before the reader starts, so an interface without text has already been
        // handed out when the switch comes, and the next query still has to yield one with text.
        QAccessibleInterface* before = QAccessible::queryAccessibleInterface(sci);
        QVERIFY(before && !before->textInterface());

        QAccessible::setActive(true);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(sci);
        QVERIFY(face && face->textInterface());
        QCOMPARE(face->text(QAccessible::Name), name);
        // QTRY_COMPARE runs the event loop while it waits, so the caret may become known a little
        // after the interface is made.
        QTRY_COMPARE(face->textInterface()->cursorPosition(), 13);
        QCOMPARE(face->textInterface()->text(0, 13), QString::fromUtf8(text.left(17)));

        QAccessible::setActive(false);
        face = QAccessible::queryAccessibleInterface(sci);
        QVERIFY(face && !face->textInterface());
        sci->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    }


    // Offsets through edits across lines and their undo, in each control.
    void offsetsFollowTheEdits_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("removed"); // bytes
        QTest::addColumn<QByteArray>("inserted");
        for (const char* which : {"editor", "console transcript"}) {
            const QByteArray w(which);
            QTest::newRow((w + ": lines typed in the middle").constData()) << which << 14 << 0 << QByteArray("a\n\xea\xb0\x80\nb");
            QTest::newRow((w + ": a line break removed").constData()) << which << 18 << 1 << QByteArray();
            // Bytes 10 to 35, from the opening quote through the exclamation mark: a line break,
            // both Korean characters and the emoji go in one edit.
            QTest::newRow((w + ": lines with an emoji removed").constData()) << which << 10 << 26 << QByteArray();
            QTest::newRow((w + ": an emoji put at the start").constData()) << which << 0 << 0 << QByteArray("\xf0\x9f\x98\x80\n");
            QTest::newRow((w + ": all replaced").constData()) << which << 0 << 42 << QByteArray("y\n");
        }
    }
    void offsetsFollowTheEdits()
    {
        QFETCH(QString, which);
        QFETCH(int, at);
        QFETCH(int, removed);
        QFETCH(QByteArray, inserted);
        QsciScintillaBase* sci = control(which);
        sci->SendScintilla(QsciScintillaBase::SCI_SETREADONLY, 0L);
        // The end of this test turns undo off for the console's pane, so each row turns it on
        // before it edits.
        sci->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 1L);
        sci->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, mixedText().constData());
        // Drops SCI_SETTEXT from the history, which leaves the edit below as the only step to
        // undo.
        sci->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
        // Fetched once and kept through edit, undo and redo, so the same interface has to follow
        // each change.
        QAccessibleTextInterface* text = readerText(sci);
        QVERIFY(text);
        offsetsAgreeWithTheText(sci, text);
        // A failed QCOMPARE returns only from the helper it stands in, so the caller has to look
        // for the failure and stop by itself.
        if (QTest::currentTestFailed())
            return;
        // Scintilla records a target replacement as one undo step, even when it both deletes and
        // inserts, so a single SCI_UNDO brings back the whole text.
        sci->SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE, static_cast<unsigned long>(at), long(at + removed));
        sci->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<unsigned long>(inserted.size()),
                           inserted.constData());
        offsetsAgreeWithTheText(sci, text);
        if (QTest::currentTestFailed())
            return;
        sci->SendScintilla(QsciScintillaBase::SCI_UNDO);
        QCOMPARE(bytesOf(sci), mixedText());
        offsetsAgreeWithTheText(sci, text);
        if (QTest::currentTestFailed())
            return;
        sci->SendScintilla(QsciScintillaBase::SCI_REDO);
        offsetsAgreeWithTheText(sci, text);
        if (QTest::currentTestFailed())
            return;
        sci->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, which == QLatin1String("editor") ? 1L : 0L);
        sci->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    }

    // The pieces of text a reader asks for around an offset.
    void textAroundAnOffset_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("boundary");
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString line1 = QString::fromUtf8("local s = \"\xea\xb0\x80\xeb\x82\x98\"\n");
        const QString line2 = QString::fromUtf8("print(s) -- \xf0\x9f\x98\x80!\n");
        QTest::newRow("Korean character") << 11 << int(QAccessible::CharBoundary) << QString::fromUtf8("\xea\xb0\x80")
                                          << 11 << QStringLiteral("\"") << QString::fromUtf8("\xeb\x82\x98");
        QTest::newRow("emoji, two units") << 27 << int(QAccessible::CharBoundary) << QString::fromUtf8("\xf0\x9f\x98\x80")
                                          << 27 << QStringLiteral(" ") << QStringLiteral("!");
        QTest::newRow("word") << 17 << int(QAccessible::WordBoundary) << QStringLiteral("print") << 15
                              << QString() << QStringLiteral("(");
        QTest::newRow("second line") << 20 << int(QAccessible::LineBoundary) << line2 << 15 << line1
                                     << QStringLiteral("\n");
        QTest::newRow("first line") << 3 << int(QAccessible::LineBoundary) << line1 << 0 << QString() << line2;
    }
    void textAroundAnOffset()
    {
        QFETCH(int, offset);
        QFETCH(int, boundary);
        QFETCH(QString, at);
        QFETCH(int, start);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QsciScintillaBase* sci = control(QStringLiteral("editor"));
        sci->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, mixedText().constData());
        QAccessibleTextInterface* text = readerText(sci);
        QVERIFY(text);
        const auto type = QAccessible::TextBoundaryType(boundary);
        int from = 0, to = 0;
        QCOMPARE(text->textAtOffset(offset, type, &from, &to), at);
        QCOMPARE(from, start);
        QCOMPARE(to, start + at.size());
        // An empty "before" means two things in the rows: for a character or a line, that nothing
        // comes before, which is checked; for a word, that the piece before is left open.
        if (before.isEmpty() && boundary != int(QAccessible::WordBoundary))
            QCOMPARE(text->textBeforeOffset(offset, type, &from, &to), QString());
        else if (!before.isEmpty())
            QCOMPARE(text->textBeforeOffset(offset, type, &from, &to), before);
        QCOMPARE(text->textAfterOffset(offset, type, &from, &to), after);
        sci->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    }

    // Each character where it is drawn: along the line, down the lines, and
    // the point in it leads back to it.
    void charactersAreWhereTheyAreDrawn()
    {
        QsciScintillaBase* sci = control(QStringLiteral("editor"));
        sci->SendScintilla(QsciScintillaBase::SCI_SETTEXT, 0UL, mixedText().constData());
        sci->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0L);
        QAccessibleTextInterface* text = readerText(sci);
        QVERIFY(text);
        const QRect first = text->characterRect(0);
        QVERIFY(first.width() > 0 && first.height() > 0);
        const QRect viewport(sci->viewport()->mapToGlobal(QPoint(0, 0)), sci->viewport()->size());
        QVERIFY(viewport.contains(first));
        QRect previous = first;
        for (int offset = 1; offset < 15; ++offset) { // along the first line
            const QRect rect = text->characterRect(offset);
            QCOMPARE(rect.top(), first.top());
            // QRect::right() is left plus width minus 1, so this lets neighbours share one pixel
            // column but not more.
            QVERIFY2(rect.left() >= previous.right(), qPrintable(QString::number(offset)));
            previous = rect;
        }
        const QRect second = text->characterRect(15);
        QCOMPARE(second.left(), first.left());
        QCOMPARE(second.top(), first.top() + first.height());
        // The emoji, as wide as it is drawn: the next character starts where it ends.
        QCOMPARE(text->characterRect(27).right() + 1, text->characterRect(29).left());
        for (int offset : {0, 5, 11, 12, 15, 27, 29, 32})
            QCOMPARE(text->offsetAtPoint(text->characterRect(offset).center()), offset);
        sci->SendScintilla(QsciScintillaBase::SCI_CLEARALL);
    }


    // A control destroyed while a reader listens takes its interface along
    // and nothing reaches its gone Scintilla.
    void controlGoesWhileAReaderListens()
    {
        // A pane of its own, not one of the forms' shared ones, because the test deletes it.
        auto* pane = new OutputPane;
        pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane));
        pane->appendLine("x", OutputPane::Blue);
        pane->flush();
        QAccessibleTextInterface* text = readerText(pane);
        QVERIFY(text);
        // One character for one appended line, so no line break follows the newest line.
        QCOMPARE(text->characterCount(), 1);
        // The reader is still active here, so the pane goes while its interface is in use. From
        // now on text points at nothing usable.
        delete pane;
        QAccessible::setActive(false);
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

// The editor window through its real controls: layout, menus, the status
// strip, RUN, shortcuts, and how the application ends.

#include "EditorFixture.h"
#include "editor/OutputDivider.h"
#include "screen/FormScreen.h"

#include <QAccessible>
#include <QClipboard>
#include <QFontInfo>
#include <QPainterPath>
#include <QRawFont>
#include <Qsci/qscilexerlua.h>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>

// Drives the editor, console and screen forms through clicks, keys and hand-built events, then
// compares what the controls show with literal expectations. The forms are created once and shared
// by the whole run, so whatever a test leaves behind reaches the next one. The per-test setup
// resets the script, drops the modified flag and starts a new document, but it does not restore
// window visibility or pane sizes; tests that change those put them back themselves. Static
// helpers take focus, lay out text, run the event loop and flatten menus. Dialog answers have to
// be armed before the action that opens the dialog, because a modal dialog blocks the caller.
class TestEditorWindow : public QObject {
    Q_OBJECT

private:
    // Looked up on each call, so it works only between CreateForms() and DestroyForms().
    static CodeEditor* code() { return FormMain->m_reCode; }
    // The first argument after the message is wParam, the second lParam. Messages that take a
    // position in lParam need an explicit 0 before it, as mouseReleaseUpdatesStatus passes.
    static long sci(unsigned msg, unsigned long w = 0, long l = 0) { return code()->SendScintilla(msg, w, l); }

    // Activation can arrive late, hence the retrying compare. A failure in here returns from this
    // helper only: the calling test is marked failed but still runs on.
    static void focusEditor()
    {
        // The offscreen platform leaves a closed dialog active.
        FormMain->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), FormMain);
        code()->setFocus();
    }

    // Text set as a file would set it, then laid out and wrapped for display.
    static void showText(const QByteArray& text)
    {
        // Setting the text alone does not lay it out. The repaint forces a paint at once and
        // processEvents runs what that queued. Wrapping may still be going on afterwards, so
        // callers that need wrapped lines wait for them.
        code()->setTextBytes(text.constData());
        code()->repaint();
        QCoreApplication::processEvents();
    }

    // Runs the application's loop the way main() does, until it ends.
    static int runApplication(const std::function<void()>& start)
    {
        // The watchdog turns a loop that never ends into exit code 1 after ten seconds, so callers
        // comparing with 0 fail instead of hanging. Being local, it dies on return and cannot end
        // a later loop.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(10000);
        // Queued with a zero timer because exec() blocks: start has to run inside the loop, where
        // a request to quit takes effect. One made before exec() would be lost.
        QTimer::singleShot(0, FormMain, start);
        return QApplication::exec();
    }

    // Flattens actions into strings that can be compared as one list: text with its mnemonic, a
    // tab and the shortcut if there is one, then a hidden mark. New becomes "&New\tCtrl+N" and a
    // separator "-".
    static QStringList entries(const QList<QAction*>& actions)
    {
        QStringList list;
        for (const QAction* action : actions) {
            QString entry = action->isSeparator() ? QStringLiteral("-") : action->text();
            if (!action->shortcut().isEmpty())
                entry += QLatin1Char('\t') + action->shortcut().toString();
            // This is the action's own flag, not whether it is on screen, so the items of a closed
            // menu are not marked hidden.
            if (!action->isVisible())
                entry += QStringLiteral(" (hidden)");
            list << entry;
        }
        return list;
    }

    // State right after CreateForms(), kept because init() calls NewScript() before the first test
    // can look. The initial values of the flags and the count are the opposite of what
    // startsAsANewDocument expects, so a value never captured fails there.
    QString m_startTitle;
    QString m_startStatus;
    bool m_startRed = true;
    int m_startPaneLines = -1;
    bool m_startConsoleVisible = true;
    QString m_startFolder;

private slots:
    void initTestCase()
    {
        // As main() has it: only the editor window ends the application.
        QApplication::setQuitOnLastWindowClosed(false);
        m_startFolder = QDir::currentPath();
        CreateForms();
        // Captured before show() and before any init(), so these are the values the forms were
        // created with.
        m_startTitle = FormMain->windowTitle();
        m_startStatus = statusText();
        m_startRed = sourceIsRed();
        m_startPaneLines = FormMain->m_reOutput->paneLineCount() + FormConsole->m_reOutput->paneLineCount();
        m_startConsoleVisible = FormConsole->isVisible();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }
    void cleanupTestCase() { DestroyForms(); }
    void init()
    {
        // The modified flag is cleared before NewScript() because New on a changed text brings up
        // the "Save?" question, as the Ctrl+N row of shortcutsReachTheWindow shows, and nothing is
        // armed here to answer it.
        FormMain->ResetScript();
        code()->setModified(false);
        FormMain->NewScript();
    }
    // The file dialogs leave the current directory in a temporary folder.
    void cleanup() { QDir::setCurrent(m_startFolder); }

    // Title, strip, colour, panes and console come from the captured start state. The untitled
    // flag and the file name are read live, so they also reflect the NewScript() in init().
    void startsAsANewDocument()
    {
        QCOMPARE(m_startTitle, QString("Orvane 2007 (LUA v5.12)"));
        QCOMPARE(m_startStatus, QString("Line 0    Column 0"));
        QVERIFY(!m_startRed);
        QCOMPARE(m_startPaneLines, 0);
        QVERIFY(!m_startConsoleVisible);
        QCOMPARE(FormMain->m_bUntitled, 1u);
        QVERIFY(FormMain->m_sFileName.isEmpty());
    }

    // Neighbours are 6 pixels apart: Open covers 8 to 58 and Save starts at 64. Make EXE is hidden
    // but keeps its place, 208 to 273, which leaves a gap between RUN and Console.
    void toolbarButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("red");
        QTest::newRow("open") << "SpeedButton1" << "Open" << 8 << 50 << true << false;
        QTest::newRow("save") << "SpeedButton2" << "Save" << 64 << 50 << true << false;
        QTest::newRow("run") << "SpeedButton3" << "RUN" << 120 << 50 << true << true;
        QTest::newRow("make exe") << "SpeedButton4" << "Make EXE" << 208 << 65 << false << false;
        QTest::newRow("console") << "SpeedButton5" << "Console" << 279 << 65 << true << false;
        QTest::newRow("reset") << "SpeedButton6" << "Reset" << 350 << 65 << true << false;
        QTest::newRow("game start") << "SpeedButton7" << "Game Start" << 421 << 130 << true << false;
    }
    void toolbarButtons()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(int, left);
        QFETCH(int, width);
        QFETCH(bool, shown);
        QFETCH(bool, red);
        auto* button = FormMain->Panel1->findChild<QToolButton*>(name);
        QVERIFY(button);
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->geometry(), QRect(left, 6, width, 25));
        // Asks whether the button would show if the form did, so the result depends on the button
        // and its parents below the form, not on the form itself.
        QCOMPARE(button->isVisibleTo(FormMain), shown);
        QVERIFY(button->autoRaise());
        QVERIFY(button->font().bold());
        QCOMPARE(button->font().pixelSize(), 11);
        // Compared with the flag instead of just verified, so a red caption on another button
        // fails too.
        QCOMPARE(button->palette().color(QPalette::ButtonText) == Palette::Red, red);
    }

    // Expects the divider at its starting place, so a test that drags it has to drag it back.
    void panesFillTheClientArea()
    {
        QCOMPARE(FormMain->centralWidget()->width(), 800);
        // The status bar of a main window lies outside the central widget, so the two heights are
        // added to get the client height.
        QCOMPARE(FormMain->centralWidget()->height() + FormMain->StatusBar1->height(), 620);
        QCOMPARE(FormMain->Panel1->height(), 41);
        QCOMPARE(FormMain->Panel1->palette().color(QPalette::Window), Palette::Silver);
        QCOMPARE(FormMain->Panel2->height(), 24);
        // The editor gets what the fixed strips leave of 620: 41 toolbar, 24 caret strip, 23
        // divider, 78 output and 19 status bar, which makes 435.
        QCOMPARE(FormMain->m_reCode->height(), 620 - 41 - 24 - 23 - 78 - 19);
        QCOMPARE(FormMain->sptDivid->height(), 23);
        QCOMPARE(FormMain->m_reOutput->height(), 78);
        QCOMPARE(FormMain->StatusBar1->height(), 19);
        QCOMPARE(FormMain->lblAlertSave->pos(), QPoint(8, 6));
        QCOMPARE(FormMain->lblLineCol->pos(), QPoint(74, 6));
        QCOMPARE(FormMain->lblLineCol->palette().color(QPalette::WindowText), Palette::Navy);
        // QFontInfo describes the font that was really matched, so this fails if bold was
        // requested but no bold face was found.
        QVERIFY(QFontInfo(FormMain->lblAlertSave->font()).bold());
        QVERIFY(QFontInfo(FormMain->lblOutput->font()).bold());
        QCOMPARE(FormMain->lblOutput->text(), QString("Output"));
    }

    void outputLabelRidesOnTheDraggedBar()
    {
        // Drags the divider up by 100 pixels and down again. The second drag is also the clean-up:
        // panesFillTheClientArea and later tests rely on the original heights.
        DividerHandle* bar = FormMain->sptDivid;
        const int outputBefore = FormMain->m_reOutput->height();
        const QPoint grip(bar->width() / 2, bar->height() / 2);
        QTest::mousePress(bar, Qt::LeftButton, {}, grip);
        // Built by hand so that it says the left button is held while no button changed, which is
        // what a drag looks like. Local and global positions describe the same point.
        QMouseEvent move(QEvent::MouseMove, QPointF(grip.x(), grip.y() - 100), bar->mapToGlobal(QPointF(grip.x(), grip.y() - 100)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so the pane height can be compared while the
        // button is still down.
        QApplication::sendEvent(bar, &move);
        // Both panes change while dragging, before the button is let go.
        QCOMPARE(FormMain->m_reOutput->height(), outputBefore + 100);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grip.x(), grip.y() - 100));
        bar->repaint();
        // Both points are mapped to the form, so the label must sit at (8, 5) inside the bar
        // wherever the bar has gone, whichever widget is the label's parent.
        QCOMPARE(FormMain->lblOutput->mapTo(FormMain, QPoint()), bar->mapTo(FormMain, QPoint(8, 5)));
        QCOMPARE(bar->cursor().shape(), Qt::SplitVCursor);

        QTest::mousePress(bar, Qt::LeftButton, {}, grip);
        // Positions are relative to the bar, which has moved up by now, so the same grip plus 100
        // takes it back to where it began.
        QMouseEvent back(QEvent::MouseMove, QPointF(grip.x(), grip.y() + 100), bar->mapToGlobal(QPointF(grip.x(), grip.y() + 100)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &back);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(grip.x(), grip.y() + 100));
        QCOMPARE(FormMain->m_reOutput->height(), outputBefore);
    }

    void menus_data()
    {
        // An empty menu name stands for the bar itself. The View row checks the contents of a menu
        // that the bar row expects to be hidden.
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("items");
        // With their mnemonics.
        QTest::newRow("bar") << "" << QStringList{"&File", "Edit (hidden)", "Search (hidden)", "View (hidden)", "&Run"};
        QTest::newRow("file") << "&File"
                              << QStringList{"&New\tCtrl+N", "-", "&Open\tCtrl+O", "&Save\tCtrl+S", "-",
                                             "Save &As...\tCtrl+Alt+S", "-", "E&xit"};
        QTest::newRow("view") << "View" << QStringList{"Save Layout"};
        QTest::newRow("run") << "&Run" << QStringList{"&Run\tF9", "Make EXE (hidden)"};
    }
    void menus()
    {
        QFETCH(QString, menu);
        QFETCH(QStringList, items);
        QList<QAction*> actions = FormMain->MainMenu1->actions();
        if (!menu.isEmpty()) {
            // Matched on the full text, mnemonic included, so "&File" is found and "File" would
            // not be. A missing menu fails on the next line, before the iterator is dereferenced.
            auto found = std::find_if(actions.begin(), actions.end(), [&](QAction* a) { return a->text() == menu; });
            QVERIFY(found != actions.end());
            actions = (*found)->menu()->actions();
        }
        QCOMPARE(entries(actions), items);
    }

    void controlsHaveAccessibleNames()
    {
        // SpeedButton4 is not listed; toolbarButtons expects that one to be hidden.
        const QList<QWidget*> controls{
            FormMain->Panel1,       FormMain->SpeedButton1, FormMain->SpeedButton2, FormMain->SpeedButton3,
            FormMain->SpeedButton5, FormMain->SpeedButton6, FormMain->SpeedButton7, FormMain->Panel2,
            FormMain->lblAlertSave, FormMain->lblLineCol,   FormMain->m_reCode,     FormMain->sptDivid,
            FormMain->lblOutput,    FormMain->m_reOutput,   FormMain->StatusBar1,
        };
        for (QWidget* control : controls) {
            // The query can return null, so the check tests the pointer before asking for the
            // name, and the message gives the object name of the control at fault.
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(face && !face->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(FormMain->SpeedButton3)->text(QAccessible::Name), QString("RUN"));
    }

    // The fonts as the controls were given them.
    static QFont sciStyleFont(QsciScintilla* sci, int style)
    {
        // Scintilla writes the face name into the caller's buffer. The buffer is zero-filled and
        // the name is read up to the first zero, so the unused rest is ignored.
        QByteArray name(256, '\0');
        sci->SendScintilla(QsciScintilla::SCI_STYLEGETFONT, style, name.data());
        QFont font(QString::fromUtf8(name.constData()));
        // The size comes in hundredths of a point and is turned into pixels at 96 dpi: 900 * 96 /
        // 72 / 100 = 12. Multiplying first keeps the integer division from dropping a fraction too
        // early.
        font.setPixelSize(int(sci->SendScintilla(QsciScintilla::SCI_STYLEGETSIZEFRACTIONAL, style) * 96 / 72 / 100));
        return font;
    }

    void facesDrawABackslash_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("monospaced");
        // The lexer's font is sized in points, and QFont::pixelSize() gives -1 for such a font, so
        // it is converted first: 9 points * 96 / 72 = 12 pixels. The forms can be used here
        // because data functions run after initTestCase.
        QFont editor = code()->lexer()->font(QsciLexerLua::Default);
        editor.setPixelSize(qRound(editor.pointSizeF() * 96 / 72));
        QTest::newRow("editor") << editor << "NanumGothicCoding" << 12 << true;
        QTest::newRow("console line") << FormConsole->m_edInput->font() << "NanumGothicCoding" << 13 << true;
        QTest::newRow("editor pane") << sciStyleFont(FormMain->m_reOutput, OutputPane::Blue) << "NanumGothicCoding" << 12 << true;
        QTest::newRow("console pane") << sciStyleFont(FormConsole->m_reOutput, OutputPane::Red) << "NanumGothicCoding" << 12
                                      << true;
        QTest::newRow("caret label") << FormMain->lblLineCol->font() << "NanumGothicCoding" << 12 << true;
        QTest::newRow("screen") << FormScreen->Canvas().font() << "UnDotum" << 12 << false;
    }
    void facesDrawABackslash()
    {
        QFETCH(QFont, font);
        QFETCH(QString, family);
        QFETCH(int, pixels);
        QFETCH(bool, monospaced);
        // The face is installed, not a stand-in found by fontconfig.
        QCOMPARE(QFontInfo(font).family(), family);
        QCOMPARE(font.pixelSize(), pixels);
        const QRawFont raw = QRawFont::fromFont(font);
        // U+AC00 is the first Hangul syllable; a face without it could not show Korean text
        // itself.
        QVERIFY(raw.supportsCharacter(QChar(0xAC00)));
        // value(0) gives 0 for an empty result, and glyph 0 is the missing glyph, so one check
        // below covers both cases.
        const quint32 backslash = raw.glyphIndexesForString(QStringLiteral("\\")).value(0);
        const quint32 won = raw.glyphIndexesForString(QString(QChar(0x20A9))).value(0);
        QVERIFY(backslash != 0);
        // Korean faces draw U+005C as a Won sign, some under a glyph of its own.
        QVERIFY(backslash != won);
        // Different glyph numbers are not enough, since two glyphs can hold the same drawing, so
        // the outlines are compared as well.
        QVERIFY(raw.pathForGlyph(backslash) != raw.pathForGlyph(won));
        const auto advance = [&](const char* text) {
            return raw.advancesForGlyphIndexes(raw.glyphIndexesForString(QString::fromLatin1(text))).value(0).x();
        };
        // A narrow and a wide letter advance equally only in a monospaced face. The comparison
        // works both ways: the screen's face must be proportional.
        QCOMPARE(advance("l") == advance("W"), monospaced);
    }

    void statusAfterTyping_data()
    {
        QTest::addColumn<QString>("typed");
        // Keys are stored as key and modifiers combined in one int and split again before they are
        // sent. They are pressed after the text has been typed, so they start from its end.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("status");
        QTest::newRow("two characters") << "ab" << QList<int>{} << QByteArray("ab") << "Line 0    Column 2";
        QTest::newRow("after Enter, LF") << "ab\n" << QList<int>{} << QByteArray("ab\n") << "Line 1    Column 0";
        // Three characters but nine bytes in UTF-8, so a column counted in bytes would show 9.
        QTest::newRow("korean counts characters")
            << "가나다" << QList<int>{} << QByteArray("가나다") << "Line 0    Column 3";
        // A tab counts as one character and is not expanded to the tab stop: a, tab and b give
        // column 3.
        QTest::newRow("tab types a tab") << "a" << QList<int>{Qt::Key_Tab, Qt::Key_B} << QByteArray("a\tb")
                                         << "Line 0    Column 3";
        QTest::newRow("tab in the indentation too") << "" << QList<int>{Qt::Key_Tab} << QByteArray("\t")
                                                    << "Line 0    Column 1";
        QTest::newRow("home") << "abc\nde" << QList<int>{Qt::Key_Home} << QByteArray("abc\nde") << "Line 1    Column 0";
        // The line is the selection end's; the column counts from the start
        // of the caret's line.
        QTest::newRow("backwards over two lines")
            << "abc\ndef" << QList<int>{(Qt::SHIFT | Qt::Key_Up).toCombined()} << QByteArray("abc\ndef")
            << "Line 1    Column 7";
        // The caret goes from 7 to 5, but the selection still ends at 7. The caret's line starts
        // at 4, so the column is 7 - 4 = 3.
        QTest::newRow("backwards within a line")
            << "abc\ndef" << QList<int>{(Qt::SHIFT | Qt::Key_Left).toCombined(), (Qt::SHIFT | Qt::Key_Left).toCombined()}
            << QByteArray("abc\ndef") << "Line 1    Column 3";
        // Ctrl+Home and Right put the caret at 1, and Shift+Down extends the selection to 5. Here
        // the caret is the selection's end, on the line that starts at 4, so the column is 1.
        QTest::newRow("forwards over two lines")
            << "abc\ndef"
            << QList<int>{(Qt::CTRL | Qt::Key_Home).toCombined(), Qt::Key_Right, (Qt::SHIFT | Qt::Key_Down).toCombined()}
            << QByteArray("abc\ndef") << "Line 1    Column 1";
    }
    void statusAfterTyping()
    {
        QFETCH(QString, typed);
        QFETCH(QList<int>, keys);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, status);
        focusEditor();
        typeIntoEditor(typed);
        for (const int key : keys) {
            const QKeyCombination combination = QKeyCombination::fromCombined(key);
            QTest::keyClick(code(), combination.key(), combination.keyboardModifiers());
        }
        QCOMPARE(editorBytes(), bytes);
        QCOMPARE(statusText(), status);
    }

    void pastedLineBreaksBecomeLf()
    {
        focusEditor();
        QApplication::clipboard()->setText("a\r\nb\rc\nd");
        QTest::keyClick(code(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(editorBytes(), QByteArray("a\nb\nc\nd"));
        QCOMPARE(statusText(), QString("Line 3    Column 1"));
    }

    void sourceTurnsRedOnKeyRelease()
    {
        focusEditor();
        QVERIFY(!sourceIsRed());
        // Press and release are sent apart because the change of colour is tied to the release:
        // after the press the text is already modified but not yet red. A keyClick would hide that
        // stage.
        QTest::keyPress(code(), Qt::Key_X);
        QVERIFY(code()->isModified());
        QVERIFY(!sourceIsRed());
        QTest::keyRelease(code(), Qt::Key_X);
        QVERIFY(sourceIsRed());
        QCOMPARE(FormMain->windowTitle(), QString("Orvane 2007 (LUA v5.12)"));
        // Undoing back to the save point counts as unchanged again.
        QTest::keyClick(code(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!sourceIsRed());
    }

    void statusOnWrappedLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("caretChars");
        // Long enough to wrap into several parts: 1500 characters of words and 1000 of Korean. The
        // inner carets are at characters 1000 and 500.
        const QString words = QString("word ").repeated(300);
        const QString korean = QString("가나다라 ").repeated(200);
        QTest::newRow("words, end of the line") << words << int(words.size());
        QTest::newRow("words, inside a later part") << words << int(words.size()) * 2 / 3;
        QTest::newRow("korean, end of the line") << korean << int(korean.size());
        QTest::newRow("korean, inside a later part") << korean << int(korean.size()) / 2;
    }
    void statusOnWrappedLines()
    {
        QFETCH(QString, line);
        QFETCH(int, caretChars);
        const QByteArray first = line.toUtf8();
        showText("x\n" + first + "\nlast");
        QTRY_VERIFY(sci(QsciScintilla::SCI_WRAPCOUNT, 1) > 2);

        // Turns the caret from characters into a byte position: 2 bytes for "x\n", then the UTF-8
        // length of the text before it. For the inner Korean caret that is 100 words of 13 bytes,
        // so 1302.
        const long caret = 2 + line.left(caretChars).toUtf8().size();
        sci(QsciScintilla::SCI_GOTOPOS, caret);
        // The caret was moved by a message, not by a key or the mouse, so the strip is updated by
        // hand. Its text is read now because the walk below moves the caret.
        FormMain->UpdateStatus();
        const QString shown = statusText();

        // The displayed line by walking up with the display-line keys.
        int linesAbove = 0;
        // Counts the displayed lines above the caret without using the form's own sums: go to the
        // start of the displayed line, stop at position 0, otherwise go up one and count.
        for (;; ++linesAbove) {
            sci(QsciScintilla::SCI_HOMEDISPLAY);
            if (sci(QsciScintilla::SCI_GETCURRENTPOS) == 0)
                break;
            sci(QsciScintilla::SCI_LINEUP);
        }
        // The walk left the caret at the top, so it is put back before the start of its displayed
        // part is looked up.
        sci(QsciScintilla::SCI_GOTOPOS, caret);
        sci(QsciScintilla::SCI_HOMEDISPLAY);
        const long displayStart = sci(QsciScintilla::SCI_GETCURRENTPOS);
        const QByteArray text = editorBytes();
        // The bytes between the start of the part and the caret are decoded first, so the expected
        // column counts characters.
        const int column = QString::fromUtf8(text.mid(displayStart, caret - displayStart)).size();
        QVERIFY(linesAbove > 1);
        QCOMPARE(shown, QString("Line %1    Column %2").arg(linesAbove).arg(column));

        // The line after the wrapped one counts all its parts.
        QTest::keyClick(code(), Qt::Key_End, Qt::ControlModifier);
        const long wrapped = sci(QsciScintilla::SCI_WRAPCOUNT, 1);
        QCOMPARE(statusText(), QString("Line %1    Column 4").arg(1 + wrapped));
    }

    void mouseReleaseUpdatesStatus()
    {
        showText("abc\ndef\n");
        // Position 6 lies before the "f", since the second line starts at 4, hence column 2. The
        // small offsets move the click just inside the letter, near its left edge, so the caret
        // lands before it.
        const long pos = 6;
        const QPoint at(int(sci(QsciScintilla::SCI_POINTXFROMPOSITION, 0, pos)) + 1,
                        int(sci(QsciScintilla::SCI_POINTYFROMPOSITION, 0, pos)) + 2);
        QTest::mouseClick(code()->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(statusText(), QString("Line 1    Column 2"));
    }

    void runOutput_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<PaneLines>("lines");
        // Each argument of print gets a line of its own in the pane.
        QTest::newRow("prints") << QByteArray("print('a', 1)") << PaneLines{blue("a"), blue("1")};
        // Level 0 tells Lua's error() not to put a position before the message, so the pane shows
        // just "bad". What was printed before the error stays.
        QTest::newRow("run error, no dialog") << QByteArray("print('x') error('bad', 0)")
                                              << PaneLines{blue("x"), red("bad")};
        QTest::newRow("load error") << QByteArray("x =") << PaneLines{red("[string \"line\"]:1: unexpected symbol near '<eof>'")};
        QTest::newRow("korean") << QByteArray("print('안녕')") << PaneLines{blue("안녕")};
        QTest::newRow("empty editor runs nothing") << QByteArray() << PaneLines{};
    }
    void runOutput()
    {
        QFETCH(QByteArray, script);
        QFETCH(PaneLines, lines);
        code()->setTextBytes(script.constData());
        // Brings the strip up to date with the text set from code, so that the comparison after
        // the run shows only what running changed.
        FormMain->UpdateStatus();
        const QString status = statusText();
        // Collects the titles of dialogs that come up, so the empty list expected below means that
        // even a failing script shows none.
        ModalWatch watch;
        FormMain->SpeedButton3->click();
        QCOMPARE(editorLines(), lines);
        QCOMPARE(consoleLines(), lines);
        QCOMPARE(watch.titles, QStringList{});
        // Run leaves the editor and the strip alone.
        QCOMPARE(editorBytes(), script);
        QCOMPARE(statusText(), status);
        QVERIFY(!code()->isModified());
    }

    void runWays_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("RUN button") << "button";
        QTest::newRow("F9 in the editor") << "f9";
        QTest::newRow("Run menu") << "menu";
    }
    void runWays()
    {
        QFETCH(QString, way);
        focusEditor();
        typeIntoEditor("n = (n or 0) + 1 print(n)");
        // Two runs are needed to see the state survive: n is nil at first and becomes 1, then 2. A
        // fresh state per run would print 1 twice.
        for (int run = 0; run < 2; ++run) {
            if (way == "button")
                FormMain->SpeedButton3->click();
            else if (way == "f9")
                QTest::keyClick(code(), Qt::Key_F9);
            else
                FormMain->Rn1->trigger();
        }
        // The state survives between runs.
        QCOMPARE(editorLines(), (PaneLines{blue("1"), blue("2")}));
        QCOMPARE(editorBytes(), QByteArray("n = (n or 0) + 1 print(n)"));
    }

    void resetGivesAFreshState()
    {
        // Leaves four traces for the reset to remove: a global, a line in the editor pane, the
        // same in the console pane, and text in the console input.
        code()->setTextBytes("g = 1 print('before')");
        FormMain->RunScript();
        FormConsole->m_edInput->setText("half typed");
        FormMain->SpeedButton6->click();
        QCOMPARE(editorLines(), PaneLines{});
        QCOMPARE(consoleLines(), PaneLines{});
        QVERIFY(FormConsole->m_edInput->text().isEmpty());
        code()->setTextBytes("print(g)");
        FormMain->RunScript();
        // Says two things: the global is gone, and no earlier line is left in the pane.
        QCOMPARE(editorLines(), PaneLines{blue("nil")});
    }

    void openResetsOnlyFromTheButton_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("resets");
        QTest::newRow("Open button") << "button" << true;
        QTest::newRow("File, Open") << "menu" << false;
        QTest::newRow("Ctrl+O") << "key" << false;
    }
    void openResetsOnlyFromTheButton()
    {
        QFETCH(QString, way);
        QFETCH(bool, resets);
        code()->setTextBytes("g = 1 print('before')");
        FormMain->RunScript();
        FormConsole->m_edInput->setText("half typed");
        focusEditor();
        // Armed before the trigger because the dialog blocks until it is closed. It is cancelled,
        // so in the button row the reset happens although no file gets opened.
        auto dialog = cancelFileDialog();
        if (way == "button")
            FormMain->SpeedButton1->click();
        else if (way == "menu")
            FormMain->Open1->trigger();
        else
            QTest::keyClick(code(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(dialog->shown);
        QCOMPARE(dialog->title, QString("LUA OPEN"));
        const PaneLines before{blue("before")};
        QCOMPARE(editorLines(), resets ? PaneLines{} : before);
        QCOMPARE(consoleLines(), resets ? PaneLines{} : before);
        QCOMPARE(FormConsole->m_edInput->text().isEmpty(), resets);
        code()->setTextBytes("print(g)");
        FormMain->RunScript();
        // Only the last line counts, because without a reset "before" is still above it. The value
        // of g shows whether the Lua state itself was replaced: nil if so, 1 if it was kept.
        QCOMPARE(editorLines().last(), blue(resets ? "nil" : "1"));
    }

    void shortcutsReachTheWindow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("title");
        QTest::newRow("ctrl+n asks first") << (Qt::CTRL | Qt::Key_N).toCombined() << "Save?";
        QTest::newRow("ctrl+o") << (Qt::CTRL | Qt::Key_O).toCombined() << "LUA OPEN";
        QTest::newRow("ctrl+s") << (Qt::CTRL | Qt::Key_S).toCombined() << "LUA SAVE";
        QTest::newRow("ctrl+alt+s") << (Qt::CTRL | Qt::ALT | Qt::Key_S).toCombined() << "LUA SAVE AS...";
    }
    void shortcutsReachTheWindow()
    {
        QFETCH(int, key);
        QFETCH(QString, title);
        focusEditor();
        // The typed letter makes the text unsaved, which is why Ctrl+N brings up the question.
        typeIntoEditor("x");
        {
            ModalWatch watch;
            const QKeyCombination combination = QKeyCombination::fromCombined(key);
            QTest::keyClick(code(), combination.key(), combination.keyboardModifiers());
            // The whole list is compared, so a shortcut that fires twice or opens a second dialog
            // fails too.
            QCOMPARE(watch.titles, QStringList{title});
        }
        // Scintilla did not act on the key as well.
        QCOMPARE(editorBytes(), QByteArray("x"));
        QVERIFY(code()->isModified());
    }

    void shortcutsFromTheOtherWindows_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("title");
        for (const char* from : {"console", "screen"}) {
            QTest::newRow(qPrintable(QString(from) + ", ctrl+n")) << from << (Qt::CTRL | Qt::Key_N).toCombined() << "Save?";
            QTest::newRow(qPrintable(QString(from) + ", ctrl+o")) << from << (Qt::CTRL | Qt::Key_O).toCombined() << "LUA OPEN";
            QTest::newRow(qPrintable(QString(from) + ", ctrl+s")) << from << (Qt::CTRL | Qt::Key_S).toCombined() << "LUA SAVE";
            QTest::newRow(qPrintable(QString(from) + ", ctrl+alt+s"))
                << from << (Qt::CTRL | Qt::ALT | Qt::Key_S).toCombined() << "LUA SAVE AS...";
            // F9 opens no dialog, so its title is empty, and the test takes that to mean that the
            // script's output is expected instead.
            QTest::newRow(qPrintable(QString(from) + ", f9")) << from << QKeyCombination(Qt::Key_F9).toCombined() << "";
        }
    }
    void shortcutsFromTheOtherWindows()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, title);
        focusEditor();
        typeIntoEditor("print('ran')");
        QWidget* target = FormConsole->m_edInput;
        if (from == "console") {
            FormConsole->show();
            QVERIFY(QTest::qWaitForWindowExposed(FormConsole));
            FormConsole->activateWindow();
            FormConsole->m_edInput->setFocus();
            // Shows whether the input line also acted on the key; the text must be the same
            // afterwards.
            FormConsole->m_edInput->setText("kept");
        } else {
            FormScreen->ShowScreen();
            QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
            FormScreen->activateWindow();
            target = FormScreen;
        }
        // The input line is a child widget, so its window() is compared; for the screen that is
        // the form itself.
        QTRY_COMPARE(QApplication::activeWindow(), target->window());
        {
            ModalWatch watch;
            const QKeyCombination combination = QKeyCombination::fromCombined(key);
            QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
            QCOMPARE(watch.titles, title.isEmpty() ? QStringList{} : QStringList{title});
        }
        // What the key does from the editor, and nothing besides (the
        // screen's repaint adds red lines for its missing WindowUpdate).
        PaneLines printed = editorLines();
        printed.removeIf([](const PaneLine& line) { return line.second == OutputPane::Red; });
        QCOMPARE(printed, title.isEmpty() ? PaneLines{blue("ran")} : PaneLines{});
        QCOMPARE(editorBytes(), QByteArray("print('ran')"));
        if (from == "console")
            QCOMPARE(FormConsole->m_edInput->text(), QString("kept"));
        // Both are hidden whichever was shown, so the next row starts with the editor window
        // alone.
        FormConsole->hide();
        FormScreen->hide();
    }

    void chordsTypeNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("alt+x") << int(Qt::Key_X) << "x" << int(Qt::AltModifier);
        QTest::newRow("alt+shift+x") << int(Qt::Key_X) << "X" << int(Qt::AltModifier | Qt::ShiftModifier);
        QTest::newRow("ctrl+=") << int(Qt::Key_Equal) << "=" << int(Qt::ControlModifier);
        QTest::newRow("ctrl+-") << int(Qt::Key_Minus) << "-" << int(Qt::ControlModifier);
        QTest::newRow("ctrl+shift+=") << int(Qt::Key_Plus) << "+" << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("ctrl+alt+q") << int(Qt::Key_Q) << "q" << int(Qt::ControlModifier | Qt::AltModifier);
        QTest::newRow("meta+a") << int(Qt::Key_A) << "a" << int(Qt::MetaModifier);
    }
    void chordsTypeNothing()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        focusEditor();
        // The event carries text together with its modifiers. An editor that went by the text
        // alone would insert the letter, and that is what must not happen.
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
        QApplication::sendEvent(code(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), text);
        QApplication::sendEvent(code(), &release);
        QCOMPARE(editorBytes(), QByteArray());
        QVERIFY(!code()->isModified());
        // The editor's own chords still work.
        typeIntoEditor("ab");
        QTest::keyClick(code(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(code(), Qt::Key_C, Qt::ControlModifier);
        // End drops the selection made by Ctrl+A. Without it the paste would replace "ab" with
        // itself, and the result would be "ab" instead of "abab".
        QTest::keyClick(code(), Qt::Key_End);
        QTest::keyClick(code(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(editorBytes(), QByteArray("abab"));
    }

    void altLetterOpensItsMenu_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("menu");
        QTest::newRow("alt+f") << int(Qt::Key_F) << "File";
        QTest::newRow("alt+r") << int(Qt::Key_R) << "Run";
    }
    void altLetterOpensItsMenu()
    {
        QFETCH(int, key);
        QFETCH(QString, menu);
        focusEditor();
        QTest::keyClick(code(), Qt::Key(key), Qt::AltModifier);
        QWidget* popup = QApplication::activePopupWidget();
        QVERIFY(popup);
        // The title holds the mnemonic's ampersand, which is removed before comparing.
        QCOMPARE(qobject_cast<QMenu*>(popup)->title().remove('&'), menu);
        // An open popup would take the keys of the tests that follow.
        popup->close();
        QCOMPARE(editorBytes(), QByteArray());
        QVERIFY(!code()->isModified());
    }

    void ctrlTabWalksTheToolbar_data()
    {
        QTest::addColumn<bool>("backwards");
        // Six buttons and then back to the editor. SpeedButton4 is missing from the round because
        // it is hidden.
        QTest::addColumn<QStringList>("order");
        QTest::newRow("ctrl+tab, then tab") << false
                                  << QStringList{"SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton5",
                                                 "SpeedButton6", "SpeedButton7", "m_reCode"};
        QTest::newRow("ctrl+shift+tab, then shift+tab") << true
                                        << QStringList{"SpeedButton7", "SpeedButton6", "SpeedButton5", "SpeedButton3",
                                                       "SpeedButton2", "SpeedButton1", "m_reCode"};
    }
    void ctrlTabWalksTheToolbar()
    {
        QFETCH(bool, backwards);
        QFETCH(QStringList, order);
        focusEditor();
        QTRY_VERIFY(code()->hasFocus());
        QStringList seen;
        for (int i = 0; i < order.size(); ++i) {
            // Looked up again at each step, since the key has to go to whichever widget the last
            // one moved the focus to.
            QWidget* focused = QApplication::focusWidget();
            // Ctrl leaves the editor, whose Tab types a tab; plain Tab goes on.
            const Qt::KeyboardModifiers ctrl = i == 0 ? Qt::ControlModifier : Qt::NoModifier;
            // Qt reports Shift+Tab as Key_Backtab, so the backward round sends that key and not
            // Key_Tab.
            if (backwards)
                QTest::keyClick(focused, Qt::Key_Backtab, ctrl | Qt::ShiftModifier);
            else
                QTest::keyClick(focused, Qt::Key_Tab, ctrl);
            seen << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        }
        QCOMPARE(seen, order);
        // The walk starts and ends in the editor, so this also proves that neither Ctrl+Tab nor
        // Ctrl+Shift+Tab typed a tab there.
        QCOMPARE(editorBytes(), QByteArray());
    }

    void spacePressesAButton()
    {
        focusEditor();
        typeIntoEditor("print('space')");
        FormMain->SpeedButton3->setFocus();
        QTest::keyClick(FormMain->SpeedButton3, Qt::Key_Space);
        QCOMPARE(editorLines(), PaneLines{blue("space")});
    }

    void closeAsksOnlyWhenChanged_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("named");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("fileAfter");
        QTest::newRow("unchanged: no question") << false << true << int(QMessageBox::NoButton) << QByteArray("old");
        QTest::newRow("changed, No: nothing saved") << true << true << int(QMessageBox::No) << QByteArray("old");
        // The typed x lands before "old" because the caret is at the start after opening.
        QTest::newRow("changed, Yes: saved") << true << true << int(QMessageBox::Yes) << QByteArray("xold");
        QTest::newRow("changed, Yes, untitled, dialog cancelled: the window stays")
            << true << false << int(QMessageBox::Yes) << QByteArray("<missing>");
    }
    void closeAsksOnlyWhenChanged()
    {
        QFETCH(bool, edited);
        QFETCH(bool, named);
        QFETCH(int, answer);
        QFETCH(QByteArray, fileAfter);
        QTemporaryDir dir;
        const QString path = dir.filePath("doc.lua");
        // In the untitled row nothing is created at path, so the final comparison expects the
        // marker for a missing file.
        if (named) {
            QVERIFY(writeFile(path, "old"));
            chooseFile(path);
            FormMain->OpenScript();
            QCOMPARE(FormMain->m_sFileName, path);
        }
        focusEditor();
        if (edited)
            typeIntoEditor("x");

        std::shared_ptr<BoxSeen> box;
        std::shared_ptr<DialogSeen> dialog;
        std::unique_ptr<ModalWatch> watch;
        // NoButton means that no question may come up, so dialogs are only watched. Otherwise the
        // answer is armed now, before close() blocks in the box.
        if (answer == QMessageBox::NoButton)
            watch = std::make_unique<ModalWatch>();
        else
            box = answerBox(QMessageBox::StandardButton(answer));
        if (!named)
            dialog = cancelFileDialog();

        // The save the user asked for did not happen: nothing ends, the text stays.
        const bool stays = answer == QMessageBox::Yes && !named;
        // Called directly and not through runApplication: nothing ends in this case, so the loop
        // would run until the watchdog stopped it.
        if (stays) {
            FormMain->close();
            QVERIFY(FormMain->isVisible());
            QVERIFY(FormMain->m_reCode->isModified());
        } else {
            // 0 means that closing the window ended the loop; the watchdog would have returned 1.
            QCOMPARE(runApplication([] { FormMain->close(); }), 0);
            QVERIFY(!FormMain->isVisible());
        }
        if (watch)
            QCOMPARE(watch->titles, QStringList{});
        if (box) {
            QVERIFY(box->shown);
            QCOMPARE(box->title, QString("Save?"));
            QCOMPARE(box->text, QString("Save this file?"));
            QCOMPARE(box->icon, QMessageBox::Question);
            QCOMPARE(box->buttons, QMessageBox::Yes | QMessageBox::No);
        }
        if (dialog)
            QCOMPARE(dialog->title, QString("LUA SAVE"));
        QCOMPARE(readFile(path), fileAfter);

        // The forms are shared, so the window is shown again for the next test.
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }

    // Which of the other windows are shown when the application is to end.
    static void showOthers(const QString& others)
    {
        // Matched by substring, so "console and screen" shows both windows and "none" shows
        // neither.
        if (others.contains("console")) {
            FormConsole->show();
            QVERIFY(QTest::qWaitForWindowExposed(FormConsole));
        }
        if (others.contains("screen")) {
            FormScreen->ShowScreen();
            QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
        }
    }
    static void showEditorAgain()
    {
        FormConsole->hide();
        FormScreen->hide();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }

    void endingWithOtherWindowsShown_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("others");
        // Two ways times four sets of windows gives eight rows. The application must end in each,
        // although other windows may still be open.
        for (const char* way : {"exit", "close"}) {
            for (const char* others : {"none", "console", "screen", "console and screen"})
                QTest::newRow(qPrintable(QString("%1, %2 shown").arg(way, others))) << way << others;
        }
    }
    void endingWithOtherWindowsShown()
    {
        QFETCH(QString, way);
        QFETCH(QString, others);
        focusEditor();
        typeIntoEditor("unsaved");
        showOthers(others);
        std::shared_ptr<BoxSeen> box;
        std::unique_ptr<ModalWatch> watch;
        // The unsaved text tells the two ways apart: closing asks and is answered No, while Exit
        // must end without any question.
        if (way == "close")
            box = answerBox(QMessageBox::No);
        else
            watch = std::make_unique<ModalWatch>();
        // One Exit or one close ends the loop; a second would mean the first was lost.
        const int code = runApplication([way] {
            if (way == "exit")
                FormMain->Exit2->trigger();
            else
                FormMain->close();
        });
        QCOMPARE(code, 0);
        if (watch)
            QCOMPARE(watch->titles, QStringList{});
        if (box)
            QVERIFY(box->shown);
        showEditorAgain();
    }

    void saveQuestionWantsAnAnswer_data()
    {
        QTest::addColumn<QString>("dismissal");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close box") << "close";
        QTest::newRow("escape, then the close box") << "both";
    }
    void saveQuestionWantsAnAnswer()
    {
        QFETCH(QString, dismissal);
        QTemporaryDir dir;
        const QString path = dir.filePath("doc.lua");
        QVERIFY(writeFile(path, "old"));
        chooseFile(path);
        FormMain->OpenScript();
        focusEditor();
        typeIntoEditor("x");

        // Shared with the callback, which writes it while the box is open; the test reads it after
        // the loop has ended.
        auto stillOpen = std::make_shared<bool>(false);
        answerNextModalOf<QMessageBox>([=](QMessageBox* box) {
            // The two conditions overlap: "both" passes each of them, so Escape is sent first and
            // the close request second, while the other rows pass just one.
            if (dismissal != "close")
                QTest::keyClick(box, Qt::Key_Escape);
            if (dismissal != "escape")
                box->close();
            // Lets a dismissal that is still queued take effect, so that the visibility read next
            // is not taken too early.
            QCoreApplication::processEvents();
            *stillOpen = box->isVisible();
            // Only an answer closes it.
            box->button(QMessageBox::Yes)->click();
        });
        QCOMPARE(runApplication([] { FormMain->close(); }), 0);
        QVERIFY(*stillOpen);
        // The save proves that the Yes counted and that neither dismissal was taken as a No.
        QCOMPARE(readFile(path), QByteArray("xold"));
        showEditorAgain();
    }
};

// Supplies main() with the application object. The class is declared in this source file, so its
// moc output has to be included after it.
QTEST_MAIN(TestEditorWindow)
#include "tst_editor_window.moc"

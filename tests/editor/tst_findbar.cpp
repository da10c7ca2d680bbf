// The find bar: finding forwards and backwards with each option, replacing
// one match and all of them as one undo step, its keys and its names, on a
// text with Korean and with bytes that are not UTF-8; the window's size that
// it keeps, the caret label that follows its matches, its messages that an
// edit clears, and what a screen reader hears of it and of the status bar.

#include "EditorFixture.h"
#include "editor/FindBar.h"

#include <QAccessible>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>

#include <functional>

namespace {
// Line 3 holds bytes that are not UTF-8; every edit must leave them alone.
const QByteArray kFixture = "local \xec\x95\x88\xeb\x85\x95 = \"\xec\x9d\xb8\xec\x82\xac\"\n" // local 안녕 = "인사"
                            "print(\xec\x95\x88\xeb\x85\x95)\n"                                // print(안녕)
                            "\xff\xfe raw \xc3 bytes\n"
                            "And and AND band\n"
                            "x = 1 -- \xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a\x94\n"; // 안녕하세요
// Two Korean characters in six bytes. They stand at byte offsets 6, 30 and 79 of kFixture; at 79
// they begin a longer word, which is what sets a whole-word search apart from a plain one.
const QByteArray kHello = "\xec\x95\x88\xeb\x85\x95";                                                   // 안녕

// Test rows fill these by position, so the order of the fields matters: Flags{true} is match case
// alone, Flags{false, true} is whole word alone, and Flags{true, false, true} is match case with
// regex. A new field belongs at the end, or the existing rows change their meaning.
struct Flags {
    bool matchCase = false;
    bool wholeWord = false;
    bool regex = false;
};

// What a screen reader was told: each name change, with the name then.
struct NameChange {
    // Kept for comparing addresses only; told() does not look inside the object.
    QObject* object;
    QString name;
};
// Global because Qt takes the update handler as a plain function pointer, which can carry no state
// of its own. readerHearsTheMessages() empties it before the part that it checks.
QList<NameChange> g_nameChanges;

// Reads the name while the event is being delivered, as a reader that asks at that moment would.
// If the bar told of a change before its new text was in place, the old name would be recorded
// here and told() would not find the new one.
void noteNameChange(QAccessibleEvent* event)
{
    if (event->type() != QAccessible::NameChanged)
        return;
    QAccessibleInterface* face = event->accessibleInterface();
    g_nameChanges.append({event->object(), face ? face->text(QAccessible::Name) : QString()});
}

// Layout requests and the window's answer to them.
void settle()
{
    // One pass is not enough: answering a layout request can post further events, such as a resize
    // that asks for another layout. A fixed number of rounds also ends when something keeps
    // posting events.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The expected text of the caret label. Both numbers count from zero, so a caret at the very start
// is caretLabel(0, 0), and the column counts characters, not bytes.
QString caretLabel(int line, int column) { return QStringLiteral("Line %1    Column %2").arg(line).arg(column); }
} // namespace
// Lets Flags be the type of a test data column. The macro specializes a Qt template, so it has to
// stand outside the unnamed namespace that holds the struct.
Q_DECLARE_METATYPE(Flags)

using Offsets = QList<int>;

// The tests share one editor window, made in initTestCase() and destroyed in cleanupTestCase().
// init() puts back the text, the closed bar and the empty fields before each test and each data
// row, so a test may leave those changed, but must itself undo anything else it does to the
// window, such as resizing it.
class TestFindBar : public QObject {
    Q_OBJECT

private:
    static CodeEditor* code() { return FormMain->m_reCode; }
    static FindBar* bar() { return FormMain->m_pFindBar; }
    // Scintilla positions count bytes, not characters. That is why the results of selStart() and
    // selEnd() can be compared directly with offsets into kFixture, even after Korean text or the
    // bytes that are not UTF-8.
    static long sci(unsigned msg, unsigned long w = 0, long l = 0) { return code()->SendScintilla(msg, w, l); }
    static long selStart() { return sci(QsciScintillaBase::SCI_GETSELECTIONSTART); }
    static long selEnd() { return sci(QsciScintillaBase::SCI_GETSELECTIONEND); }
    // Going to a position also drops the selection, so the next search starts from pos and not
    // from a match that was still selected.
    static void caretAt(long pos) { sci(QsciScintillaBase::SCI_GOTOPOS, pos); }

    // Sets the pattern and all three boxes on each call, so that no option stays on from an
    // earlier test. Fields missing from flags are switched off.
    static void setOptions(const QString& pattern, Flags flags)
    {
        bar()->m_edFind->setText(pattern);
        bar()->m_chkMatchCase->setChecked(flags.matchCase);
        bar()->m_chkWholeWord->setChecked(flags.wholeWord);
        bar()->m_chkRegex->setChecked(flags.regex);
    }

    // Activation and focus are granted by the window system some time after they are asked for, so
    // both are waited for. The editor can only get the focus once its window is the active one,
    // hence the order.
    static void focusEditor()
    {
        FormMain->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), FormMain);
        code()->setFocus();
        QTRY_VERIFY(code()->hasFocus());
    }

    // Every match in the text in the order found, starting at the top.
    static Offsets matchesFound(bool forwards, int rounds)
    {
        // The search wraps round, so it would go on for as long as there is a match; rounds is
        // what ends the loop. For "and" in any case, four rounds forwards give 53, 57, 61 and 66,
        // and a fifth would give 53 again. A search that finds nothing ends the loop early.
        Offsets found;
        caretAt(forwards ? 0 : code()->textLength());
        for (int i = 0; i < rounds; ++i) {
            if (!(forwards ? bar()->findNext() : bar()->findPrevious()))
                break;
            // The start of the selection is its lower end whichever way the search went, so both
            // directions give the same offsets in opposite order.
            found << int(selStart());
        }
        return found;
    }

    // Collects the byte offset of each occurrence in kFixture, telling upper from lower case, and
    // returns those that the indexes in which pick. For "and" the offsets are 57 and 66, so {1}
    // picks the one inside "band". An index must be below the number of occurrences.
    static Offsets offsetsOf(const QByteArray& needle, std::initializer_list<int> which)
    {
        Offsets all;
        for (qsizetype at = kFixture.indexOf(needle); at >= 0; at = kFixture.indexOf(needle, at + 1))
            all << int(at);
        Offsets chosen;
        for (int i : which)
            chosen << all.at(i);
        return chosen;
    }

private slots:
    void initTestCase() { QVERIFY(showEditorWindow()); }
    void cleanupTestCase() { DestroyForms(); }
    // The text is handed over as a bare pointer without a length, so kFixture must not hold a zero
    // byte.
    void init()
    {
        code()->setTextBytes(kFixture.constData());
        bar()->closeBar();
        setOptions(QString(), Flags{});
        bar()->m_edReplace->clear();
    }

    void startsHiddenAndNamed()
    {
        QVERIFY(!bar()->isVisible());
        // The bar is opened in its replace form because that shows the replacement field and its
        // buttons too; the loop below wants each listed control visible.
        bar()->openReplace();
        const QList<QWidget*> controls = {bar()->m_edFind,       bar()->m_edReplace,    bar()->m_btnNext,
                                          bar()->m_btnPrevious,  bar()->m_chkMatchCase, bar()->m_chkWholeWord,
                                          bar()->m_chkRegex,     bar()->m_btnReplace,   bar()->m_btnReplaceAll,
                                          bar()->m_btnClose};
        for (QWidget* control : controls) {
            QAccessibleInterface* access = QAccessible::queryAccessibleInterface(control);
            QVERIFY(access);
            QVERIFY2(!access->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
            QVERIFY(control->isVisible());
        }
        // Nothing of it is in the menus.
        QVERIFY(FormMain->Search1->actions().isEmpty());
        QVERIFY(!FormMain->Search1->menuAction()->isVisible());
    }

    // The expected offsets are in the order of a forward search from the top; the test turns them
    // round itself for the backward search.
    void findsEachMatchInOrder_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<Offsets>("expected");
        // Upper and lower case are separate needles for offsetsOf(), so the list is put together
        // by hand in text order: 53, 57, 61 and 66.
        QTest::newRow("any case") << "and" << Flags{} << (offsetsOf("And", {0}) + offsetsOf("and", {0})
                                                           + offsetsOf("AND", {0}) + offsetsOf("and", {1}));
        QTest::newRow("match case") << "and" << Flags{true} << offsetsOf("and", {0, 1});
        QTest::newRow("whole word") << "and" << Flags{false, true}
                                    << (offsetsOf("And", {0}) + offsetsOf("and", {0}) + offsetsOf("AND", {0}));
        QTest::newRow("whole word, case") << "AND" << Flags{true, true} << offsetsOf("AND", {0});
        QTest::newRow("korean") << QString::fromUtf8(kHello) << Flags{} << offsetsOf(kHello, {0, 1, 2});
        // 안녕하세요 is one word, so its first two syllables are no whole word.
        QTest::newRow("korean whole word") << QString::fromUtf8(kHello) << Flags{false, true}
                                           << offsetsOf(kHello, {0, 1});
        QTest::newRow("next to bad bytes") << "raw" << Flags{} << offsetsOf("raw", {0});
        // The optional b has to be taken where there is one: the second match starts at "band",
        // offset 65, and not at the "and" inside it, offset 66.
        QTest::newRow("regex") << "b?and" << Flags{true, false, true} << offsetsOf("and", {0, 1}).mid(0, 1)
                                                                               + offsetsOf("band", {0});
        // The anchor has to hold at each line start, not just at the start of the text. "local "
        // matches at 0 and "x " at 70; "print(" has no space after its letters, the third line
        // starts with bytes that are no letters, and "And " starts with a capital while case
        // counts.
        QTest::newRow("regex anchor") << "^[a-z]+ " << Flags{true, false, true}
                                      << Offsets{0, int(kFixture.indexOf("x = 1"))};
        QTest::newRow("not found") << "zebra" << Flags{} << Offsets{};
    }
    void findsEachMatchInOrder()
    {
        QFETCH(QString, pattern);
        QFETCH(Flags, flags);
        QFETCH(Offsets, expected);
        setOptions(pattern, flags);
        // Exactly as many rounds as there are matches, so that neither search gets as far as
        // wrapping round.
        const int rounds = int(expected.size());
        QCOMPARE(matchesFound(true, rounds), expected);
        // From here on the list runs backwards, which makes expected.last() the first match in the
        // text.
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(matchesFound(false, rounds), expected);
        if (!expected.isEmpty()) {
            // Past the last match the search starts again at the other end.
            caretAt(code()->textLength());
            QVERIFY(bar()->findNext());
            QCOMPARE(int(selStart()), expected.last());
            // Starting again at the other end is not announced: the label stays empty.
            QVERIFY(bar()->m_lblResult->text().isEmpty());
        } else {
            // With nothing expected, rounds was zero and the two calls above did not search at
            // all. This is the first real search of the row.
            QVERIFY(!bar()->findNext());
            QCOMPARE(bar()->m_lblResult->text(), QString("Not found"));
        }
        // Searching alone must not change a byte, the ones that are not UTF-8 included.
        QCOMPARE(editorBytes(), kFixture);
    }

    void replaceAllIsOneUndoStep_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("expected");
        QByteArray hello = kFixture;
        // QByteArray replaces all three occurrences, the one at the start of the longer word too,
        // because the row does not ask for whole words.
        hello.replace(kHello, "hi");
        QTest::newRow("korean to ascii") << QString::fromUtf8(kHello) << Flags{} << "hi" << 3 << hello;
        QByteArray toKorean = kFixture;
        toKorean.replace("raw", kHello);
        QTest::newRow("ascii to korean") << "raw" << Flags{} << QString::fromUtf8(kHello) << 1 << toKorean;
        QByteArray words = kFixture;
        // "band" stays as it is since whole word is on, so the count is three and not four.
        words.replace("And and AND", "x x x");
        QTest::newRow("whole words") << "and" << Flags{false, true} << "x" << 3 << words;
        QByteArray group = kFixture;
        // The pattern escapes its parenthesis, but the replacement has two bare ones. They have to
        // arrive in the text as they are and not be read as a group.
        group.replace("print(", "show((");
        QTest::newRow("regex group") << "print\\(" << Flags{true, false, true} << "show((" << 1 << group;
        QByteArray reference = kFixture;
        // The groups are put back in swapped order: \2 is "1" and \1 is "x", so "x = 1" becomes "1
        // = x".
        reference.replace("x = 1", "1 = x");
        QTest::newRow("regex reference") << "^(x) = (1)" << Flags{true, false, true} << "\\2 = \\1" << 1
                                         << reference;
        // Empty matches: each line start once, the empty last line too,
        // and the search ends.
        QByteArray lines = "# " + kFixture;
        // Five new lines each give the start of another line, and the first line has its mark from
        // the line above, which makes the six replacements expected.
        lines.replace("\n", "\n# ");
        QTest::newRow("empty matches") << "^" << Flags{false, false, true} << "# " << 6 << lines;
        QTest::newRow("none") << "zebra" << Flags{} << "x" << 0 << kFixture;
    }
    void replaceAllIsOneUndoStep()
    {
        QFETCH(QString, pattern);
        QFETCH(Flags, flags);
        QFETCH(QString, replacement);
        QFETCH(int, count);
        QFETCH(QByteArray, expected);
        bar()->openReplace();
        setOptions(pattern, flags);
        bar()->m_edReplace->setText(replacement);
        QTest::mouseClick(bar()->m_btnReplaceAll, Qt::LeftButton);
        QCOMPARE(editorBytes(), expected);
        QCOMPARE(bar()->m_lblResult->text(), count ? QString("Replaced %1").arg(count) : QString("Not found"));
        if (count) {
            // A single undo has to bring back all the bytes and leave nothing more to undo. The
            // second check also relies on init() loading the text without leaving an undo step
            // behind.
            code()->undo();
            QCOMPARE(editorBytes(), kFixture);
            QVERIFY(!code()->isUndoAvailable());
        }
    }

    void replaceOneThenTheNext()
    {
        bar()->openReplace();
        setOptions("and", Flags{true});
        bar()->m_edReplace->setText(QString::fromUtf8(kHello));
        // Nothing is selected now, so the first press of Replace has no match to replace and has
        // to look for one.
        caretAt(0);
        // The first press finds, the second replaces and moves on.
        QTest::mouseClick(bar()->m_btnReplace, Qt::LeftButton);
        QCOMPARE(editorBytes(), kFixture);
        QCOMPARE(int(selStart()), offsetsOf("and", {0}).first());
        QTest::mouseClick(bar()->m_btnReplace, Qt::LeftButton);
        QByteArray once = kFixture;
        once.replace(offsetsOf("and", {0}).first(), 3, kHello);
        QCOMPARE(editorBytes(), once);
        // The replacement is six bytes long for the three of "and", so what follows has moved by
        // three: "band" is now at 68, and the next match runs from 69 to 72, inside that word.
        QCOMPARE(int(selStart()), int(once.indexOf("band")) + 1);
        QCOMPARE(int(selEnd()), int(once.indexOf("band")) + 4);
        code()->undo();
        QCOMPARE(editorBytes(), kFixture);
    }

    void keys()
    {
        focusEditor();
        caretAt(0);
        QTest::keyClick(code(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar()->isVisible());
        QVERIFY(!bar()->m_edReplace->isVisible());
        QTRY_VERIFY(bar()->m_edFind->hasFocus());
        // Typed in capitals with match case off, so the searches below stop at "And" and "and" as
        // well.
        QTest::keyClicks(bar()->m_edFind, "AND");
        QTest::keyClick(bar()->m_edFind, Qt::Key_Return);
        QCOMPARE(int(selStart()), offsetsOf("And", {0}).first());
        QTest::keyClick(bar()->m_edFind, Qt::Key_Return);
        QCOMPARE(int(selStart()), offsetsOf("and", {0}).first());
        QTest::keyClick(bar()->m_edFind, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(int(selStart()), offsetsOf("And", {0}).first());
        // Escape closes the bar and hands the keys back to the editor.
        QTest::keyClick(bar()->m_edFind, Qt::Key_Escape);
        QVERIFY(!bar()->isVisible());
        QTRY_VERIFY(code()->hasFocus());
        // The pattern outlives the bar: F3 in the text goes on from the selected "And" to the next
        // match although the bar is closed.
        QTest::keyClick(code(), Qt::Key_F3);
        QCOMPARE(int(selStart()), offsetsOf("and", {0}).first());
        QTest::keyClick(code(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(int(selStart()), offsetsOf("And", {0}).first());
        QCOMPARE(editorBytes(), kFixture);

        QTest::keyClick(code(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(bar()->m_edReplace->isVisible());
        // The selected match is what the field offers.
        QCOMPARE(bar()->m_edFind->text(), QString("And"));
        bar()->m_edReplace->setFocus();
        QTest::keyClicks(bar()->m_edReplace, "or");
        // Enter in this field replaces the match that is still selected from the search, so the
        // first word of the line becomes "or" at one press.
        QTest::keyClick(bar()->m_edReplace, Qt::Key_Return);
        QVERIFY(editorBytes().contains("or and AND"));
        QTest::keyClick(bar()->m_edReplace, Qt::Key_Escape);
        QVERIFY(!bar()->isVisible());
        QTRY_VERIFY(code()->hasFocus());
    }

    void f3WithNothingToFindOpensTheBar()
    {
        // init() has emptied the search field, so F3 has no pattern to use. It must open the bar
        // and put the focus in the field, and must not reach the text.
        focusEditor();
        QTest::keyClick(code(), Qt::Key_F3);
        QVERIFY(bar()->isVisible());
        QTRY_VERIFY(bar()->m_edFind->hasFocus());
        QCOMPARE(editorBytes(), kFixture);
    }
    // Nothing that the bar shows makes the window wider or taller, at the
    // laid-out width and when the user has narrowed the window; at the
    // laid-out width every control of the bar keeps the room it needs.
    void keepsTheWindowSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("shortest");
        // A width of 0 leaves the window at its laid-out width.
        QTest::newRow("laid out") << 0 << false;
        QTest::newRow("narrowed") << 520 << false;
        QTest::newRow("as short as it goes") << 0 << true;
    }
    void keepsTheWindowSize()
    {
        QFETCH(int, width);
        QFETCH(bool, shortest);
        // Taken before any resizing and put back at the end, because the later tests use the same
        // window.
        const QSize laidOut = FormMain->size();
        if (width)
            FormMain->resize(width, laidOut.height());
        if (shortest)
            FormMain->resize(laidOut.width(), FormMain->minimumSizeHint().height());
        settle();
        // Measured once the resize has settled and before the bar opens. Each step below is
        // compared with this, position as well as size.
        const QRect before = FormMain->geometry();
        // Twenty-four lines with one "x" each, which is where the count in "Replaced 24" comes
        // from. There is no "w" in them, so the long search text is not found.
        code()->setTextBytes(QByteArray("x = 1\n").repeated(24).constData());
        focusEditor();
        // The steps depend on each other and on their order: the first opens the bar, the second
        // fills the field, the third searches for that text, the fourth adds the replace row, the
        // fifth fills both fields and replaces, and the last closes the bar.
        const struct {
            const char* what;
            std::function<void()> step;
        } steps[] = {
            {"Ctrl+F", [] { QTest::keyClick(code(), Qt::Key_F, Qt::ControlModifier); }},
            {"a long search text", [] { QTest::keyClicks(bar()->m_edFind, QString(200, QLatin1Char('w'))); }},
            {"Not found", [] { QTest::keyClick(bar()->m_edFind, Qt::Key_Return); }},
            {"Ctrl+H", [] { QTest::keyClick(bar()->m_edFind, Qt::Key_H, Qt::ControlModifier); }},
            {"Replaced 24",
             [] {
                 bar()->m_edFind->setText("x");
                 bar()->m_edReplace->setText(QString(200, QLatin1Char('y')));
                 QTest::mouseClick(bar()->m_btnReplaceAll, Qt::LeftButton);
                 QCOMPARE(bar()->m_lblResult->text(), QString("Replaced 24"));
             }},
            {"Escape", [] { QTest::keyClick(bar()->m_edReplace, Qt::Key_Escape); }},
        };
        for (const auto& s : steps) {
            s.step();
            settle();
            QVERIFY2(FormMain->geometry() == before, s.what);
            // A narrowed or shortened window may squeeze the controls, so there only the window's
            // own geometry is checked. A closed bar has no room to measure.
            if (width || shortest || !bar()->isVisible())
                continue;
            QCOMPARE(bar()->width(), FormMain->centralWidget()->width());
            // findChildren() also returns widgets nested deeper in the bar, so positions are
            // mapped to the bar before they are compared. Hidden controls are passed over, and so
            // is the result label, which may be given less room than its message asks for.
            for (QWidget* control : bar()->findChildren<QWidget*>()) {
                if (!control->isVisibleTo(bar()) || control == bar()->m_lblResult || !control->isWidgetType())
                    continue;
                const QRect place(control->mapTo(bar(), QPoint(0, 0)), control->size());
                QVERIFY2(bar()->rect().contains(place), qPrintable(QString(s.what) + ": " + control->objectName()));
                QVERIFY2(control->width() >= control->minimumSizeHint().width(),
                         qPrintable(QString(s.what) + ": " + control->objectName()));
            }
        }
        FormMain->resize(laidOut);
        settle();
    }

    // Escape in the text closes the bar, once the editor's own list or tip
    // that it closes first is gone; and it stops a running script first.
    void escapeInTheTextClosesTheBar_data()
    {
        QTest::addColumn<QString>("open");
        QTest::newRow("nothing else") << "";
        QTest::newRow("completion list") << "list";
        QTest::newRow("call tip") << "tip";
    }
    void escapeInTheTextClosesTheBar()
    {
        // Without a list or tip open, one Escape must close the bar. With one open it takes two:
        // the first closes that and leaves the bar, the second closes the bar.
        QFETCH(QString, open);
        bar()->openFind();
        focusEditor();
        caretAt(0);
        if (open == "list") {
            code()->SendScintilla(QsciScintillaBase::SCI_AUTOCSHOW, 0UL, "alpha beta");
            QVERIFY(code()->isListActive());
        } else if (open == "tip") {
            code()->SendScintilla(QsciScintillaBase::SCI_CALLTIPSHOW, 0UL, "TextOut(x, y, text)");
            QVERIFY(code()->isCallTipActive());
        }
        // The list or tip has to be gone after one key press while the bar is still there;
        // otherwise a single Escape would have done both.
        if (!open.isEmpty()) {
            QTest::keyClick(code(), Qt::Key_Escape);
            QVERIFY(!code()->isListActive() && !code()->isCallTipActive());
            QVERIFY(bar()->isVisible());
        }
        QTest::keyClick(code(), Qt::Key_Escape);
        QVERIFY(!bar()->isVisible());
        QVERIFY(code()->hasFocus());
        QCOMPARE(editorBytes(), kFixture);
    }

    void escapeStopsARunningScriptFirst()
    {
        FormMain->ResetScript();
        bar()->openFind();
        focusEditor();
        // A loop without an end, so RunScript() can return only because something stopped the
        // script.
        code()->setTextBytes("while true do end");
        // RunScript() does not return while the script runs, so the key press has to be queued
        // beforehand. It is delivered from inside that call, which therefore has to go on handling
        // events.
        QTimer::singleShot(400, code(), [] { QTest::keyClick(code(), Qt::Key_Escape); });
        FormMain->RunScript();
        QCOMPARE(editorLines(), PaneLines{red("Script stopped.")});
        // The first Escape was used up by the script, so the bar is still open and the next one
        // closes it.
        QVERIFY(bar()->isVisible());
        QTest::keyClick(code(), Qt::Key_Escape);
        QVERIFY(!bar()->isVisible());
        FormMain->ResetScript();
    }

    // The caret label names the end of the match that the bar selected, in
    // characters, however the search was made.
    void caretLabelFollowsTheMatch_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("label");
        // Columns are those after the match: "And and AND" is 11 characters long, so the label
        // says 11. For the Korean row, 6 characters of "local ", 2 of the name, 4 up to the quote
        // and 2 of the word make 14; counted in bytes it would be 22. That row searches backwards
        // from the top, so it also wraps round.
        QTest::newRow("Enter in the field") << "AND" << "enter" << caretLabel(3, 11);
        QTest::newRow("Shift+Enter, Korean") << QString::fromUtf8("\xec\x9d\xb8\xec\x82\xac") << "shift enter"
                                              << caretLabel(0, 14); // after 인사
        QTest::newRow("F3 in the field") << "band" << "f3 field" << caretLabel(3, 16);
        QTest::newRow("F3 in the text") << "AND" << "f3 text" << caretLabel(3, 11);
        QTest::newRow("Next button") << "print" << "next" << caretLabel(1, 5);
        QTest::newRow("Replace finds first") << "band" << "replace" << caretLabel(3, 16);
    }
    void caretLabelFollowsTheMatch()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, how);
        QFETCH(QString, label);
        // Brings the label up to date with the text that init() has just loaded, so that a label
        // left by an earlier row cannot pass for this row's result.
        FormMain->UpdateStatus();
        QCOMPARE(statusText(), caretLabel(0, 0));
        focusEditor();
        QTest::keyClick(code(), Qt::Key_H, Qt::ControlModifier);
        // Set after Ctrl+H, since opening the bar can put the selected text into the search field,
        // as keys() shows.
        setOptions(pattern, Flags{true});
        if (how == "enter")
            QTest::keyClick(bar()->m_edFind, Qt::Key_Return);
        else if (how == "shift enter")
            QTest::keyClick(bar()->m_edFind, Qt::Key_Return, Qt::ShiftModifier);
        else if (how == "f3 field")
            QTest::keyClick(bar()->m_edFind, Qt::Key_F3);
        else if (how == "next")
            QTest::mouseClick(bar()->m_btnNext, Qt::LeftButton);
        else if (how == "replace")
            QTest::mouseClick(bar()->m_btnReplace, Qt::LeftButton);
        else {
            // Opening the bar took the focus from the text, and this way of searching needs the
            // key pressed in the text itself.
            focusEditor();
            QTest::keyClick(code(), Qt::Key_F3);
        }
        QCOMPARE(statusText(), label);
    }

    // A message stays until the text changes, whatever changes it; the
    // bar's own replacement does not clear the count it shows.
    void messagesClearWhenTheTextChanges_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("edit");
        // With match case on, "and" is found on its own and inside "band", which gives the count
        // of two.
        QTest::newRow("count, undo") << "and" << "Replaced 2" << "undo";
        QTest::newRow("count, typing") << "and" << "Replaced 2" << "type";
        QTest::newRow("not found, typing") << "zebra" << "Not found" << "type";
        QTest::newRow("not found, delete") << "zebra" << "Not found" << "delete";
        QTest::newRow("not found, new text") << "zebra" << "Not found" << "new text";
    }
    void messagesClearWhenTheTextChanges()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, message);
        QFETCH(QString, edit);
        bar()->openReplace();
        setOptions(pattern, Flags{true});
        bar()->m_edReplace->setText("or");
        // A count comes from replacing and "Not found" from a plain search, so the expected
        // message decides which of the two is run.
        if (message.startsWith("Replaced"))
            QTest::mouseClick(bar()->m_btnReplaceAll, Qt::LeftButton);
        else
            bar()->findNext();
        // Painted and idle: the message is still there.
        QTest::qWait(50);
        QCOMPARE(bar()->m_lblResult->text(), message);
        if (edit == "undo") {
            code()->undo();
            QCOMPARE(editorBytes(), kFixture);
        } else if (edit == "type") {
            focusEditor();
            typeIntoEditor("z");
        } else if (edit == "delete") {
            focusEditor();
            QTest::keyClick(code(), Qt::Key_Delete);
        } else {
            FormMain->NewScript();
        }
        QVERIFY(bar()->m_lblResult->text().isEmpty());
        // The next message shows again, and goes again.
        bar()->findNext();
        // Changes the pattern to one that is not in the text, so the search below has a new
        // message to show after the first was cleared.
        setOptions("zebra", Flags{});
        bar()->findNext();
        QCOMPARE(bar()->m_lblResult->text(), QString("Not found"));
        typeIntoEditor("q");
        QVERIFY(bar()->m_lblResult->text().isEmpty());
    }

    // The messages of the status bar and of the find bar are what a reader
    // hears as their names, and each change is told. Qt tells only while a
    // reader listens: tst_findbar_reader runs this under one.
    void readerHearsTheMessages()
    {
        // While a handler is installed, Qt passes accessibility updates to it and not to the
        // platform, so the handler is taken out again at the end.
        QAccessible::installUpdateHandler(noteNameChange);
        QAccessible::setActive(true);
        // Asking Qt to be active need not succeed on each platform, so the result is read back.
        // The run that sets the variable insists on it; any other run still checks the names, but
        // not that their changes were told.
        const bool listening = QAccessible::isActive();
        if (qEnvironmentVariableIsSet("ORVANE_READER"))
            QVERIFY(listening);
        g_nameChanges.clear();
        const auto nameOf = [](QObject* object) {
            return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
        };
        // Looks for the change anywhere in the list and not just at its end, since one message may
        // cause several events. When Qt is not listening there is nothing to find, and it answers
        // true so that the checks of the names alone decide.
        const auto told = [listening](QObject* object, const QString& name) {
            if (!listening)
                return true;
            for (const NameChange& change : g_nameChanges) {
                if (change.object == object && change.name == name)
                    return true;
            }
            return false;
        };
        QStatusBar* status = FormMain->StatusBar1;
        QCOMPARE(nameOf(status), QString("Status bar"));
        const QString reason = QStringLiteral("The error is in a console line, not in the editor's text.");
        status->showMessage(reason, 6000);
        QCOMPARE(nameOf(status), reason);
        QVERIFY(told(status, reason));
        // The message was given six seconds, far longer than the test takes, so it is this call
        // and not the timeout that brings the standing name back.
        status->clearMessage();
        QCOMPARE(nameOf(status), QString("Status bar"));
        QVERIFY(told(status, "Status bar"));

        bar()->openReplace();
        QCOMPARE(nameOf(bar()->m_lblResult), QString("Search result"));
        setOptions("zebra", Flags{});
        bar()->findNext();
        QCOMPARE(nameOf(bar()->m_lblResult), QString("Not found"));
        QVERIFY(told(bar()->m_lblResult, "Not found"));
        setOptions("and", Flags{true});
        bar()->m_edReplace->setText("or");
        bar()->replaceAll();
        QCOMPARE(nameOf(bar()->m_lblResult), QString("Replaced 2"));
        QVERIFY(told(bar()->m_lblResult, "Replaced 2"));
        // Undo changes the text, which clears the count; with no message left, the label goes back
        // to its standing name, and that change has to be told as well.
        code()->undo();
        QCOMPARE(nameOf(bar()->m_lblResult), QString("Search result"));
        QVERIFY(told(bar()->m_lblResult, "Search result"));
        QAccessible::setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
};

QTEST_MAIN(TestFindBar)
#include "tst_findbar.moc"

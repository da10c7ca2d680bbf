// Completion and call tips: what the list offers for a typed start, the
// list and the tips as the keys bring them up, Enter and Tab while the list
// is open, and the word lists held together with the scripting reference
// and with what a state really holds.

#include "EditorFixture.h"
#include "editor/Completion.h"
#include "editor/CompletionList.h"
#include "editor/DocumentWords.h"
#include "editor/FindBar.h"
#include "editor/WordIndex.h"
#include "editor/ScriptWords.h"
#include "host/ScriptState.h"
#include "screen/ScreenApi.h"

#include <lua.hpp>

#include <QAccessible>
#include <QListWidget>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

using Names = QList<QByteArray>;

namespace {

Names names(const QList<ScriptWord>& words)
{
    Names list;
    for (const ScriptWord& word : words)
        list << QByteArray(word.name);
    return list;
}

// Keeps the order of the list, so a comparison with documentedCalls checks the order of the
// entries as well as their wording. A word with a null tip gives an empty entry here, which no row
// of the reference can match.
Names tips(const QList<ScriptWord>& words)
{
    Names list;
    for (const ScriptWord& word : words)
        list << QByteArray(word.tip);
    return list;
}

// The calls in the first column of the table under a heading of the
// reference: "| `TextOut(x, y, text)` | ... |".
Names documentedCalls(const QByteArray& heading)
{
    QFile file(QStringLiteral(ORVANE_DOCS));
    // The message stands in for a call, so the comparison in the test fails and prints the reason
    // instead of two unequal sizes.
    if (!file.open(QIODevice::ReadOnly))
        return {"<no docs/scripting.md>"};
    Names calls;
    bool under = false;
    // Matches a row whose first cell is one call in backquotes and captures the call without them:
    // TextOut(x, y, text). Header and separator rows have no backquoted call and drop out. The
    // name part takes letters and underscores, so a call with a digit or a dot in its name would
    // not be read.
    static const QRegularExpression row(QStringLiteral("^\\| `([A-Za-z_]+\\([^`]*\\))` \\|"));
    // A heading line of any depth sets the flag anew, so a subsection's "###" line ends the
    // reading just as the next "##" does. The heading has to equal the whole line after "## ".
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The first table under the heading; tables of its subsections
        // show examples.
        if (line.startsWith("#"))
            under = line == "## " + heading;
        const QRegularExpressionMatch match = row.match(QString::fromUtf8(line));
        if (under && match.hasMatch())
            calls << match.captured(1).toUtf8();
    }
    return calls;
}

// The names a state holds: global functions and values, and the fields of
// the library tables as "table.field".
QSet<QByteArray> stateNames(lua_State* L)
{
    // Library tables are globals too, so a table is found twice over: "string" by the first loop,
    // "string.format" and its other fields by the second.
    QSet<QByteArray> found;
    const char* const libraries[] = {"coroutine", "debug", "io", "math", "os", "package", "string", "table"};
    // The nil key asks lua_next for the first entry; from then on the key left on the stack tells
    // it where to go on.
    lua_pushnil(L);                                   // [nil]
    while (lua_next(L, LUA_GLOBALSINDEX)) {           // [key, value]
        // The globals are expected to have string keys. On a number lua_tostring would change the
        // key in place, and lua_next could then no longer find its position; the loop over the
        // libraries checks the type first for that reason.
        found << QByteArray(lua_tostring(L, -2));
        // Takes off the value only. The key must stay, as lua_next pops it to find the next entry.
        lua_pop(L, 1);                                // [key]
    }
    for (const char* library : libraries) {
        // The library has to be open in this state: for a missing one this pushes nil, and
        // lua_next must be given a table.
        lua_getglobal(L, library);                    // [library]
        lua_pushnil(L);                               // [library, nil]
        while (lua_next(L, -2)) {                     // [library, key, value]
            // _M, _NAME and _PACKAGE are the fields that module() of Lua 5.1 writes into a table
            // for its own bookkeeping, so they are no names a script would be offered.
            if (lua_type(L, -2) == LUA_TSTRING && QByteArray(lua_tostring(L, -2)) != "_M"
                && QByteArray(lua_tostring(L, -2)) != "_NAME" && QByteArray(lua_tostring(L, -2)) != "_PACKAGE")
                found << QByteArray(library) + '.' + lua_tostring(L, -2);
            lua_pop(L, 1);                            // [library, key]
        }
        lua_pop(L, 1);                                // []
    }
    return found;
}

} // namespace

// The tests share one editor window, made before the first and destroyed after the last; init()
// empties the text and gives the editor the focus in between. Most go in by key events sent to the
// code editor and read the result from the Completion object, the list widget and the editor's
// bytes. A few call Completion::candidates, the word index or ScriptWords directly. What a test
// changes beyond the text, such as the list's font, stays for the next one unless it is put back.
class TestCompletion : public QObject {
    Q_OBJECT

private:
    static CodeEditor* code() { return FormMain->m_reCode; }
    // For messages with plain numbers. One that carries bytes, such as SCI_REPLACETARGET, needs
    // another overload and is sent through code() directly.
    static long sci(unsigned msg, unsigned long w = 0, long l = 0) { return code()->SendScintilla(msg, w, l); }
    // Looked up at each call, so no pointer is kept beyond the life of the window.
    static Completion* completion() { return FormMain->findChild<Completion*>(); }
    static bool listShown() { return completion()->listShown(); }
    static QByteArray chosen() { return completion()->chosen(); }
    static QListWidget* completionList() { return FormMain->findChild<QListWidget*>(QStringLiteral("completionList")); }
    // The window has to be active first, as a widget in an inactive window does not report the
    // focus. Both steps are waited for because the window system may answer later. A failed wait
    // returns from this helper only, with the test marked as failed.
    static void focusEditor()
    {
        FormMain->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), FormMain);
        code()->setFocus();
        QTRY_VERIFY(code()->hasFocus());
    }

private slots:
    void initTestCase() { QVERIFY(showEditorWindow()); }
    void cleanupTestCase() { DestroyForms(); }
    // Runs before each test and each data row, so a row starts with an empty text whatever the one
    // before typed.
    void init()
    {
        code()->setTextBytes("");
        focusEditor();
    }

    void candidatesForATypedStart_data()
    {
        // In the rows with Korean, a literal is split where a Latin letter follows the escapes: a
        // hex escape takes in the hex digits after it, so "\x88abc" would not be the byte 88 and
        // three letters.
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Names>("expected");
        QTest::newRow("screen function") << QByteArray("Fil") << QByteArray() << Names{"FillBoxOut"};
        QTest::newRow("two of them") << QByteArray("Tex") << QByteArray() << Names{"TextBoxOut", "TextOut"};
        QTest::newRow("callbacks") << QByteArray("MouseL") << QByteArray()
                                   << Names{"MouseLeftDown", "MouseLeftUp"};
        QTest::newRow("library field") << QByteArray("string.g") << QByteArray()
                                       << Names{"string.gfind", "string.gmatch", "string.gsub"};
        QTest::newRow("keyword and library") << QByteArray("loa") << QByteArray()
                                             << Names{"load", "loadfile", "loadstring"};
        QTest::newRow("case matters") << QByteArray("fil") << QByteArray() << Names{};
        // The document's words join in, once each, but not the word typed.
        QTest::newRow("document words") << QByteArray("pla")
                                        << QByteArray("local playerName = 1\nplayerScore = playerName + pla")
                                        << Names{"playerName", "playerScore"};
        // Script words and document words come back as one sorted list: Timeout stands before
        // TimerMain because "o" sorts before "r".
        QTest::newRow("known and document") << QByteArray("Tim")
                                            << QByteArray("Timeout = 3 -- TimerMain")
                                            << Names{"Timeout", "TimerMain", "TimerStart", "TimerStop"};
        // Korean next to Latin letters is one word, not a Lua name.
        QTest::newRow("not inside korean") << QByteArray("abc")
                                           << QByteArray("\xec\x95\x88" "abcdef abcxyz\xec\x95\x88 abcok")
                                           << Names{"abcok"};
        // In "1value" the letters run on from a digit, so neither the whole nor the part from "v"
        // counts as a name. value2 has its digit behind the first letter and is offered.
        QTest::newRow("not after a digit") << QByteArray("val") << QByteArray("x = 1value value2")
                                           << Names{"value2"};
        // Fields of the document's tables, whole or from a dot on.
        QTest::newRow("dotted names") << QByteArray("player.s")
                                      << QByteArray("player.score = 1\nplayer.speed.x = 2\nplayer.s")
                                      << Names{"player.score", "player.speed", "player.speed.x"};
        QTest::newRow("field after a dot") << QByteArray("sco") << QByteArray("x = game.player.score + sco")
                                           << Names{"score"};
    }
    void candidatesForATypedStart()
    {
        QFETCH(QByteArray, typed);
        QFETCH(QByteArray, text);
        QFETCH(Names, expected);
        // Where the typed word itself starts, so that it can be left out of the candidates. "x =
        // game.player.score + sco" has 27 bytes and "sco" 3, which gives 24. With -1 the text does
        // not end in the typed word and nothing is to be left out.
        const long at = text.endsWith(typed) ? long(text.size() - typed.size()) : -1;
        QCOMPARE(Completion::candidates(typed, text, at), expected);
    }

    void theListComesAtTheThirdCharacter()
    {
        typeIntoEditor("Fi");
        QVERIFY(!listShown());
        typeIntoEditor("l");
        QVERIFY(listShown());
        QCOMPARE(chosen(), QByteArray("FillBoxOut"));
        // Enter takes the name.
        QTest::keyClick(code(), Qt::Key_Return);
        QVERIFY(!listShown());
        // Enter was used up by the choice: the name is completed and no line end follows it.
        QCOMPARE(editorBytes(), QByteArray("FillBoxOut"));
    }

    // The caret splits the text; words on both sides count, but not one
    // that runs on from the caret.
    void wordsOnBothSidesOfTheCaret()
    {
        code()->setTextBytes("playerName = 1\n\nplaything = playerScore\n");
        // Lines count from 0, so this is the empty second line, with playerName before the caret
        // and the other two words after it.
        sci(QsciScintillaBase::SCI_GOTOLINE, 1);
        typeIntoEditor("pla");
        QVERIFY(listShown());
        QCOMPARE(chosen(), QByteArray("playerName"));
        // "playerS" rules out playerName and plaything, so the choice moves to the word that
        // stands after the caret.
        typeIntoEditor("yerS");
        QCOMPARE(chosen(), QByteArray("playerScore"));

        // Typed in front of the word, "pla" joins it to "plaplaything". plaything is then no word
        // of its own, and nothing is left to offer.
        code()->setTextBytes("plaything\n");
        sci(QsciScintillaBase::SCI_DOCUMENTSTART);
        typeIntoEditor("pla");
        QVERIFY(!listShown());
    }


    // The index of the document's words, after edits, their undo and redo,
    // holds what a count of the whole text gives.
    void wordIndexFollowsTheEdits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QByteArray>("inserted");
        // The edits below are given as byte positions in this text: "local" is at 1, the first
        // "player" at 7 to 12, the second line starts at 18. The line end at 0 is needed by
        // indexed(), which puts the caret there and must not land on a word; no edit may touch it.
        const QByteArray script = "\nlocal player = 1\nx = a.b + player\nprint(x, y)\n";
        QTest::newRow("letter typed into a name") << script << 11 << 0 << QByteArray("s");
        QTest::newRow("name split by a space") << script << 10 << 0 << QByteArray(" ");
        QTest::newRow("names joined") << script << 23 << 4 << QByteArray();
        QTest::newRow("dotted name grows") << script << 26 << 0 << QByteArray(".c.d");
        QTest::newRow("dot removed") << script << 24 << 1 << QByteArray();
        QTest::newRow("korean next to a name") << script << 13 << 0 << QByteArray("\xea\xb0\x80");
        QTest::newRow("digit before a name") << script << 7 << 0 << QByteArray("1");
        QTest::newRow("lines pasted") << script << 18 << 0 << QByteArray("foo = bar\nbaz.qux = 1\n");
        // Bytes 5 to 34 go, which leaves "\nlocaprint(x, y)\n": the rests of two lines grow
        // together into a new name, and the names between them have to leave the index.
        QTest::newRow("lines deleted") << script << 5 << 30 << QByteArray();
        QTest::newRow("name replaced") << script << 7 << 6 << QByteArray("enemy");
        // More than three slices long, so the index cannot take it in at one go. The value names
        // are all different, while the seven field names come up again and again, so the index has
        // to cope with many repeats too.
        QByteArray large;
        for (int i = 0; large.size() < 3 * DocumentWords::kSliceBytes; ++i)
            large += "value" + QByteArray::number(i) + " = other.field" + QByteArray::number(i % 7) + "\n";
        QTest::newRow("large paste, read in the background") << script << 18 << 0 << large;
        // Keeps the first 100 bytes and the last 101 and puts "zz" between them; nearly every word
        // has to be taken out of the index again.
        QTest::newRow("large text cut down") << ("\n" + large) << 100 << int(large.size()) - 200 << QByteArray("zz");
    }
    void wordIndexFollowsTheEdits()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, at);
        QFETCH(int, removed);
        QFETCH(QByteArray, inserted);
        auto* words = code()->findChild<DocumentWords*>();
        QVERIFY(words);
        // What the editor's own index holds once it has read everything. If it does not finish in
        // time, the text returned in place of the names makes the comparison fail with that
        // reason.
        const auto indexed = [&] {
            // Read in the background; a slice per round of the loop.
            if (!QTest::qWaitFor([&] { return words->complete(); }, 5000))
                return Names{"<not read within 5 s>"};
            sci(QsciScintillaBase::SCI_GOTOPOS, 0); // a line end: no word typed there
            return words->completing("", 0);
        };
        // The yardstick: a new index fed with the whole text at once, which cannot carry over
        // anything from earlier edits.
        const auto counted = [] {
            WordIndex all;
            all.add(editorBytes());
            return all.completing("");
        };
        code()->setTextBytes(text.constData());
        QCOMPARE(indexed(), counted());
        // The target is a range by byte positions, from at up to but not including at + removed.
        // With removed at 0 it is empty and the replacement is a plain insertion.
        sci(QsciScintillaBase::SCI_SETTARGETRANGE, static_cast<unsigned long>(at), long(at + removed));
        code()->SendScintilla(QsciScintillaBase::SCI_REPLACETARGET, static_cast<unsigned long>(inserted.size()),
                              inserted.constData());
        // Kept for the redo below, which has to lead back to this same state.
        const Names edited = counted();
        QCOMPARE(indexed(), edited);
        // A single undo has to bring back both the removed and the inserted bytes; the comparison
        // with the text makes sure of it before the index is looked at.
        sci(QsciScintillaBase::SCI_UNDO);
        QCOMPARE(editorBytes(), text);
        QCOMPARE(indexed(), counted());
        sci(QsciScintillaBase::SCI_REDO);
        QCOMPARE(indexed(), edited);
    }

    // The list offers words typed a moment ago and forgets deleted ones.
    void theListSeesTheLatestWords()
    {
        code()->setTextBytes("\n");
        typeIntoEditor("zebraCount = 1\nzeb");
        QVERIFY(listShown());
        QCOMPARE(chosen(), QByteArray("zebraCount"));
        QTest::keyClick(code(), Qt::Key_Escape);
        code()->setTextBytes("\n");
        typeIntoEditor("zebraCount = 1");
        // The arguments are start and length: ten bytes from position 1, "ebraCount ", so that "z=
        // 1" remains and zebraCount is gone from the text.
        sci(QsciScintillaBase::SCI_DELETERANGE, 1, 10);
        sci(QsciScintillaBase::SCI_DOCUMENTEND);
        typeIntoEditor("\nzeb");
        QVERIFY(!listShown());
    }

    void theListFollowsTheTyping()
    {
        typeIntoEditor("Text");
        QVERIFY(listShown());
        QCOMPARE(chosen(), QByteArray("TextBoxOut"));
        // "TextO" no longer fits TextBoxOut, so the choice moves on to the one name left.
        typeIntoEditor("O");
        QCOMPARE(chosen(), QByteArray("TextOut"));
        typeIntoEditor("ut");
        // With the name typed whole, Enter ends the line.
        QCOMPARE(chosen(), QByteArray("TextOut"));
        QTest::keyClick(code(), Qt::Key_Return);
        QVERIFY(!listShown());
        QCOMPARE(editorBytes(), QByteArray("TextOut\n"));
    }

    // Keys with the list open: the arrows choose, Backspace follows the name
    // until the place where the list opened, other keys close it.
    void keysWithTheListOpen_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("shown");
        // Compared only while the list is still shown; the rows that close it leave this empty.
        QTest::addColumn<QByteArray>("choice");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("down") << "Tex" << int(Qt::Key_Down) << true << QByteArray("TextOut") << QByteArray("Tex");
        QTest::newRow("end") << "Tex" << int(Qt::Key_End) << true << QByteArray("TextOut") << QByteArray("Tex");
        QTest::newRow("up at the top") << "Tex" << int(Qt::Key_Up) << true << QByteArray("TextBoxOut")
                                       << QByteArray("Tex");
        // Going back from "TextO" to "Text" lets both names in again, and the choice returns to
        // the first of them.
        QTest::newRow("backspace after narrowing") << "TextO" << int(Qt::Key_Backspace) << true
                                                   << QByteArray("TextBoxOut") << QByteArray("Text");
        // The list opened at the third character, so with "Te" the start is too short and the list
        // closes.
        QTest::newRow("backspace where it opened") << "Tex" << int(Qt::Key_Backspace) << false << QByteArray()
                                                   << QByteArray("Te");
        QTest::newRow("left") << "Tex" << int(Qt::Key_Left) << false << QByteArray() << QByteArray("Tex");
        QTest::newRow("escape") << "Tex" << int(Qt::Key_Escape) << false << QByteArray() << QByteArray("Tex");
        QTest::newRow("space") << "Tex" << int(Qt::Key_Space) << false << QByteArray() << QByteArray("Tex ");
        QTest::newRow("enter takes the choice") << "TextB" << int(Qt::Key_Return) << false << QByteArray()
                                                << QByteArray("TextBoxOut");
    }
    void keysWithTheListOpen()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(bool, shown);
        QFETCH(QByteArray, choice);
        QFETCH(QByteArray, text);
        typeIntoEditor(typed);
        QVERIFY(listShown());
        QTest::keyClick(code(), Qt::Key(key));
        QCOMPARE(listShown(), shown);
        if (shown)
            QCOMPARE(chosen(), choice);
        QCOMPARE(editorBytes(), text);
        // The list must not take the focus, or the next key would miss the text.
        QVERIFY(code()->hasFocus());
    }

    // The list lies in the editor's window, not a window of its own, named
    // for a reader; Escape closes it and leaves the find bar open.
    void theListOverTheFindBar()
    {
        QListWidget* list = completionList();
        QVERIFY(list);
        FormMain->m_pFindBar->openFind();
        // The find bar may have taken the focus on opening, and the keys are meant for the text.
        focusEditor();
        typeIntoEditor("Fil");
        QVERIFY(list->isVisible() && !list->isWindow());
        QCOMPARE(list->window(), FormMain);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("FillBoxOut"));
        // A reader finds it in the window's tree, each name by its text.
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(list);
        QVERIFY(shown && shown->childCount() > 0);
        QCOMPARE(shown->text(QAccessible::Name), QStringLiteral("Completions"));
        QCOMPARE(shown->child(0)->text(QAccessible::Name), QStringLiteral("FillBoxOut"));
        // Climbs from the list to the editor window. A list outside the window's tree would run
        // out of parents, leave a null pointer and fail the check.
        QAccessibleInterface* up = shown->parent();
        while (up && up->object() != FormMain)
            up = up->parent();
        QVERIFY(up);
        QVERIFY(!list->hasFocus());
        QTest::keyClick(code(), Qt::Key_Escape);
        QVERIFY(!listShown());
        QVERIFY(FormMain->m_pFindBar->isVisible());
        // With the list gone, the same key sent to the same widget now reaches the find bar.
        QTest::keyClick(code(), Qt::Key_Escape);
        QVERIFY(!FormMain->m_pFindBar->isVisible());
        QCOMPARE(editorBytes(), QByteArray("Fil"));
    }

    // A long name is shown whole: the list is as wide as its letters, to
    // the fraction of a pixel.
    void aLongNameFitsItsList()
    {
        const QByteArray name = "someRatherLongNameOfAVariableInTheGame";
        code()->setTextBytes(name + " = 1\n");
        code()->setCursorPosition(1, 0);
        typeIntoEditor("som");
        QVERIFY(listShown());
        QListWidget* list = completionList();
        // Measured in fractions, as a width rounded down could hide a missing pixel: a name of
        // 250.4 pixels needs a viewport of 251. The viewport is what is left for the text without
        // frame and scroll bar.
        const qreal needed = QFontMetricsF(list->font()).horizontalAdvance(QString::fromUtf8(name));
        QVERIFY2(list->viewport()->width() >= needed,
                 qPrintable(QString("%1 against %2").arg(list->viewport()->width()).arg(needed)));
        QTest::keyClick(code(), Qt::Key_Escape);
    }

    // A click lands on the open list, and where it was once it has closed,
    // on the text: nothing of it is left over the editor.
    void theListTakesClicksOnlyWhileOpen()
    {
        typeIntoEditor("Fil");
        QVERIFY(listShown());
        QListWidget* list = completionList();
        // Worked out in window coordinates while the list is open, because the same point is tried
        // again after it has closed.
        const QPoint middle = list->mapTo(FormMain, list->rect().center());
        QWidget* hit = FormMain->childAt(middle);
        // The widget hit is usually the list's viewport, a child of the list, not the list itself.
        QVERIFY(hit == list || list->isAncestorOf(hit));
        QTest::keyClick(code(), Qt::Key_Escape);
        QVERIFY(!listShown());
        QCOMPARE(FormMain->childAt(middle), code()->viewport());
    }

    // Wherever the name is typed the list is wholly inside the window:
    // under the line, over it on the last lines shown, moved left at the
    // right edge.
    void theListStaysInsideTheWindow_data()
    {
        QTest::addColumn<int>("where");
        QTest::addColumn<bool>("under");
        QTest::newRow("first line") << 0 << true;
        QTest::newRow("last line shown") << 1 << false;
        QTest::newRow("right edge") << 2 << true;
    }
    void theListStaysInsideTheWindow()
    {
        QFETCH(int, where);
        QFETCH(bool, under);
        // Rows twice as high: the list no longer fits between the
        // editor's last line and the window's bottom.
        const QFont font = completionList()->font();
        // The list lives as long as the window, so a larger font would reach the later tests. The
        // guard puts the font back even when a check returns early.
        const auto restore = qScopeGuard([&] { completionList()->setFont(font); });
        if (where == 1) {
            QFont large = font;
            // The size is taken from QFontInfo because a font set in points reports -1 as its own
            // pixel size.
            large.setPixelSize(2 * QFontInfo(font).pixelSize());
            completionList()->setFont(large);
            code()->setTextBytes(QByteArray(400, '\n'));
            const long last = sci(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE)
                              + sci(QsciScintillaBase::SCI_LINESONSCREEN) - 1;
            sci(QsciScintillaBase::SCI_GOTOLINE, static_cast<unsigned long>(last));
        } else if (where == 2) {
            // Spaces up to a few letters short of the right edge; the line
            // wraps no sooner.
            QByteArray spaces;
            const int edge = code()->viewport()->width() - 40;
            do {
                spaces += ' ';
                code()->setTextBytes(spaces);
            } while (sci(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, long(spaces.size())) < edge);
            sci(QsciScintillaBase::SCI_DOCUMENTEND);
        }
        // Taken before typing, because the list is lined up with the start of the word and the
        // caret moves on with the three letters.
        const long at = sci(QsciScintillaBase::SCI_GETCURRENTPOS);
        const QPoint lineTop = code()->viewport()->mapTo(
            FormMain, QPoint(int(sci(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0, at)),
                             int(sci(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0, at))));
        typeIntoEditor("str"); // a full list: string and its library
        QVERIFY(listShown());
        // More names than rows, so the list has its full height and the placement is tried with
        // the largest list.
        QCOMPARE(completionList()->count() > CompletionList::kRows, true);
        const QRect list(completionList()->mapTo(FormMain, QPoint()), completionList()->size());
        QVERIFY2(FormMain->rect().contains(list), qPrintable(QStringLiteral("list at %1,%2 %3x%4")
                                                                 .arg(list.x()).arg(list.y())
                                                                 .arg(list.width()).arg(list.height())));
        QVERIFY(list.height() > CompletionList::kRows * completionList()->sizeHintForRow(0));
        if (under)
            QVERIFY(list.top() > lineTop.y());
        else
            QVERIFY(list.bottom() < lineTop.y());
        // The list starts at the word's left edge unless it would run over the window's right
        // edge. In a window 800 wide, a list 200 wide for a word at 700 starts at 600.
        QCOMPARE(list.left(), std::min(lineTop.x(), FormMain->width() - list.width()));
        QTest::keyClick(code(), Qt::Key_Escape);
    }

    void enterAfterAKeywordEndsTheLine()
    {
        // endGame starts with "end" and would be a candidate. A list open here would let Enter
        // turn the finished keyword into endGame.
        code()->setTextBytes("endGame = 1\n");
        code()->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
        typeIntoEditor("end");
        QVERIFY(!listShown());
        QTest::keyClick(code(), Qt::Key_Return);
        QCOMPARE(editorBytes(), QByteArray("endGame = 1\nend\n"));
    }

    void tabTypesATabWithTheListOpen()
    {
        typeIntoEditor("Tim");
        QVERIFY(listShown());
        QTest::keyClick(code(), Qt::Key_Tab);
        QVERIFY(!listShown());
        // Tab does not take the choice as Enter does: the text keeps "Tim" and gains a tab.
        QCOMPARE(editorBytes(), QByteArray("Tim\t"));
        QVERIFY(code()->hasFocus());
    }

    void callTipAfterTheParenthesis_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<bool>("shown");
        QTest::newRow("screen function") << QByteArray("FillBoxOut(") << true;
        QTest::newRow("library") << QByteArray("x = string.format(") << true;
        // print is a known function, but the parenthesis has to follow the name directly for the
        // tip to come.
        QTest::newRow("after a space") << QByteArray("print (") << false;
        QTest::newRow("unknown") << QByteArray("myFunction(") << false;
        QTest::newRow("keyword") << QByteArray("if (") << false;
    }
    void callTipAfterTheParenthesis()
    {
        QFETCH(QByteArray, typed);
        QFETCH(bool, shown);
        typeIntoEditor(QString::fromUtf8(typed));
        QCOMPARE(bool(sci(QsciScintillaBase::SCI_CALLTIPACTIVE)), shown);
        if (!shown)
            return;
        // ")" closes it.
        typeIntoEditor("1)");
        QVERIFY(!sci(QsciScintillaBase::SCI_CALLTIPACTIVE));
    }

    void fillBoxOutsTipNamesItsFourArguments()
    {
        QCOMPARE(QByteArray(ScriptWords::tipFor("FillBoxOut")), QByteArray("FillBoxOut(left, top, right, bottom)"));
        // The name has to match whole; the mere start of one gives null, not the nearest tip.
        QCOMPARE(ScriptWords::tipFor("FillBox"), nullptr);
    }

    void listsAgreeWithTheReference()
    {
        QCOMPARE(tips(ScriptWords::screenFunctions()), documentedCalls("The 18 screen functions"));
        QCOMPARE(tips(ScriptWords::callbacks()), documentedCalls("main and the nine callbacks"));
        // The numbers are checked apart from the tables, as the list and the reference would still
        // agree if the same entry were missing from both.
        QCOMPARE(ScriptWords::screenFunctions().size(), 18);
        QCOMPARE(ScriptWords::callbacks().size(), 10); // main and the nine
    }

    void listsAgreeWithAState()
    {
        lua_State* L = NewScriptState();
        QVERIFY(L);
        // Has to be read before the screen functions are registered: it is compared with the
        // standard library, and is then taken away from the later set to leave only what
        // RegisterScreenApi added.
        const QSet<QByteArray> fresh = stateNames(L);
        const Names library = names(ScriptWords::standardLibrary());
        const QSet<QByteArray> listed(library.begin(), library.end());
        // The sets have to be equal both ways, and the message names the strays on either side, so
        // it shows which word to add or take out.
        QVERIFY2(listed == fresh, "not in a state: " + Names((listed - fresh).values()).join(' ')
                                      + "; not listed: " + Names((fresh - listed).values()).join(' '));
        RegisterScreenApi(L);
        QSet<QByteArray> screen = stateNames(L) - fresh;
        const Names functions = names(ScriptWords::screenFunctions());
        QCOMPARE(screen, QSet<QByteArray>(functions.begin(), functions.end()));
        // The sets hold copies of the names, so they outlast the state.
        CloseScriptState(L);
        for (const ScriptWord& word : ScriptWords::all()) {
            // Words without a tip are passed over. The parenthesis in the comparison makes sure
            // that the tip is for this very name and not for a longer one that starts alike.
            if (word.tip)
                QVERIFY2(QByteArray(word.tip).startsWith(QByteArray(word.name) + '('), word.name);
        }
    }
};

// Makes the application object and runs the private slots as tests. The class is declared in a
// source file, so its moc output has to be included below.
QTEST_MAIN(TestCompletion)
#include "tst_completion.moc"

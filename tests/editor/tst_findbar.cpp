// The find bar: finding forwards and backwards with each option, replacing
// one match and all of them as one undo step, its keys and its names, on a
// text with Korean and with bytes that are not UTF-8.

#include "EditorFixture.h"
#include "editor/FindBar.h"

#include <QAccessible>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

namespace {
// Line 3 holds bytes that are not UTF-8; every edit must leave them alone.
const QByteArray kFixture = "local \xec\x95\x88\xeb\x85\x95 = \"\xec\x9d\xb8\xec\x82\xac\"\n" // local 안녕 = "인사"
                            "print(\xec\x95\x88\xeb\x85\x95)\n"                                // print(안녕)
                            "\xff\xfe raw \xc3 bytes\n"
                            "And and AND band\n"
                            "x = 1 -- \xec\x95\x88\xeb\x85\x95\xed\x95\x98\xec\x84\xb8\xec\x9a\x94\n"; // 안녕하세요
const QByteArray kHello = "\xec\x95\x88\xeb\x85\x95";                                                   // 안녕

struct Flags {
    bool matchCase = false;
    bool wholeWord = false;
    bool regex = false;
};
} // namespace
Q_DECLARE_METATYPE(Flags)

using Offsets = QList<int>;

class TestFindBar : public QObject {
    Q_OBJECT

private:
    static CodeEditor* code() { return FormMain->m_reCode; }
    static FindBar* bar() { return FormMain->m_pFindBar; }
    static long sci(unsigned msg, unsigned long w = 0, long l = 0) { return code()->SendScintilla(msg, w, l); }
    static long selStart() { return sci(QsciScintillaBase::SCI_GETSELECTIONSTART); }
    static long selEnd() { return sci(QsciScintillaBase::SCI_GETSELECTIONEND); }
    static void caretAt(long pos) { sci(QsciScintillaBase::SCI_GOTOPOS, pos); }

    static void setOptions(const QString& pattern, Flags flags)
    {
        bar()->m_edFind->setText(pattern);
        bar()->m_chkMatchCase->setChecked(flags.matchCase);
        bar()->m_chkWholeWord->setChecked(flags.wholeWord);
        bar()->m_chkRegex->setChecked(flags.regex);
    }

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
        Offsets found;
        caretAt(forwards ? 0 : code()->textLength());
        for (int i = 0; i < rounds; ++i) {
            if (!(forwards ? bar()->findNext() : bar()->findPrevious()))
                break;
            found << int(selStart());
        }
        return found;
    }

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

    void findsEachMatchInOrder_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<Offsets>("expected");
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
        QTest::newRow("regex") << "b?and" << Flags{true, false, true} << offsetsOf("and", {0, 1}).mid(0, 1)
                                                                               + offsetsOf("band", {0});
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
        const int rounds = int(expected.size());
        QCOMPARE(matchesFound(true, rounds), expected);
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(matchesFound(false, rounds), expected);
        if (!expected.isEmpty()) {
            // Past the last match the search starts again at the other end.
            caretAt(code()->textLength());
            QVERIFY(bar()->findNext());
            QCOMPARE(int(selStart()), expected.last());
            QVERIFY(bar()->m_lblResult->text().isEmpty());
        } else {
            QVERIFY(!bar()->findNext());
            QCOMPARE(bar()->m_lblResult->text(), QString("Not found"));
        }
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
        hello.replace(kHello, "hi");
        QTest::newRow("korean to ascii") << QString::fromUtf8(kHello) << Flags{} << "hi" << 3 << hello;
        QByteArray toKorean = kFixture;
        toKorean.replace("raw", kHello);
        QTest::newRow("ascii to korean") << "raw" << Flags{} << QString::fromUtf8(kHello) << 1 << toKorean;
        QByteArray words = kFixture;
        words.replace("And and AND", "x x x");
        QTest::newRow("whole words") << "and" << Flags{false, true} << "x" << 3 << words;
        QByteArray group = kFixture;
        group.replace("print(", "show((");
        QTest::newRow("regex group") << "print\\(" << Flags{true, false, true} << "show((" << 1 << group;
        QByteArray reference = kFixture;
        reference.replace("x = 1", "1 = x");
        QTest::newRow("regex reference") << "^(x) = (1)" << Flags{true, false, true} << "\\2 = \\1" << 1
                                         << reference;
        // Empty matches: each line start once, the empty last line too,
        // and the search ends.
        QByteArray lines = "# " + kFixture;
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
        caretAt(0);
        // The first press finds, the second replaces and moves on.
        QTest::mouseClick(bar()->m_btnReplace, Qt::LeftButton);
        QCOMPARE(editorBytes(), kFixture);
        QCOMPARE(int(selStart()), offsetsOf("and", {0}).first());
        QTest::mouseClick(bar()->m_btnReplace, Qt::LeftButton);
        QByteArray once = kFixture;
        once.replace(offsetsOf("and", {0}).first(), 3, kHello);
        QCOMPARE(editorBytes(), once);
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
        QTest::keyClick(bar()->m_edReplace, Qt::Key_Return);
        QVERIFY(editorBytes().contains("or and AND"));
        QTest::keyClick(bar()->m_edReplace, Qt::Key_Escape);
        QVERIFY(!bar()->isVisible());
        QTRY_VERIFY(code()->hasFocus());
    }

    void f3WithNothingToFindOpensTheBar()
    {
        focusEditor();
        QTest::keyClick(code(), Qt::Key_F3);
        QVERIFY(bar()->isVisible());
        QTRY_VERIFY(bar()->m_edFind->hasFocus());
        QCOMPARE(editorBytes(), kFixture);
    }
};

QTEST_MAIN(TestFindBar)
#include "tst_findbar.moc"

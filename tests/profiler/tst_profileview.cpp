// What the user sees of a profile: Ctrl+F9 from each window, the heat in
// the editor's margin and when it goes, the Profile panel's table, its
// order, its rows leading to their lines, its copy and Escape.

#include "AppFixture.h"
#include "profiler/EditorProfiler.h"
#include "profiler/HeatMargin.h"
#include "profiler/ProfileView.h"
#include "screen/FormScreen.h"

#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>

namespace {

const QByteArray kFixture = "local x = 0\n"                                   // 1
                            "local function hot()\n"                          // 2
                            "  for i = 1, 4500000 do x = x + i end\n"         // 3
                            "end\n"                                           // 4
                            "local function warm()\n"                         // 5
                            "  for i = 1, 900000 do x = x + i end\n"          // 6
                            "end\n"                                           // 7
                            "hot() warm()\n"                                  // 8
                            "print('ran')\n";                                 // 9

} // namespace

// Drives the real forms with key presses and then reads the profiler's heat, the panel's table and
// its summary through the static helpers. The forms are made once and shared by the tests, so
// init() resets the script and brings the main window back to the front before each data row. The
// checks after a profile mostly do not wait: they rely on the run being over when the key press
// returns.
class TestProfileView : public QObject {
    Q_OBJECT

private:
    static EditorProfiler* profiler() { return FormMain->m_pProfiler; }
    static ProfileView* view() { return FormMain->m_pProfileView; }
    static QTableWidget* table() { return view()->m_tblFunctions; }
    static int heatAt(int line) { return profiler()->heat()->levelAt(line - 1); }
    // The row must exist: item() gives null for an empty cell, and its text is read unchecked.
    static QString cell(int row, int column) { return table()->item(row, column)->text(); }

    // Loads the fixture anew, so an edit left by an earlier row does not reach this run. The key
    // goes to the given widget, while the script is always the editor's text.
    static void profileFrom(QWidget* window)
    {
        FormMain->m_reCode->setTextBytes(kFixture.constData());
        QTest::keyClick(window, Qt::Key_F9, Qt::ControlModifier);
    }

private slots:
    void initTestCase()
    {
        CreateForms();
        FormMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormMain));
    }
    void cleanupTestCase() { DestroyForms(); }
    void init()
    {
        FormMain->ResetScript();
        FormMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(FormMain));
    }

    // The numbers are indexes into the windows array of the test and must keep its order.
    void keyInEveryWindow_data()
    {
        QTest::addColumn<int>("window");
        QTest::newRow("editor") << 0;
        QTest::newRow("console") << 1;
        QTest::newRow("screen") << 2;
    }
    void keyInEveryWindow()
    {
        QFETCH(int, window);
        QWidget* windows[] = {FormMain->m_reCode, FormConsole->m_edInput, FormScreen};
        QWidget* target = windows[window];
        target->window()->show();
        target->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(target->window()));
        target->setFocus();
        profileFrom(target);
        QVERIFY(view()->isVisible());
        // Output from the fixture's last line proves that the script ran whole; with no output,
        // value(0) gives a default entry and the comparison fails.
        QCOMPARE(editorLines().value(0).first, QByteArray("ran"));
        QVERIFY(!view()->m_lblSummary->text().contains(QStringLiteral("Too short")));
        QCOMPARE(cell(0, ProfileView::NameColumn), QStringLiteral("hot"));
        if (window != 0)
            target->window()->hide();
    }

    void heatAndWhenItGoes_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("edit") << 0;
        QTest::newRow("RUN") << 1;
        QTest::newRow("Reset") << 2;
    }
    void heatAndWhenItGoes()
    {
        QFETCH(int, how);
        profileFrom(FormMain->m_reCode);
        QCOMPARE(heatAt(3), HeatMargin::kLevels);
        QVERIFY(heatAt(6) > 0 && heatAt(6) < HeatMargin::kLevels);
        QCOMPARE(heatAt(1), 0);
        QVERIFY(profiler()->heat()->hoverText(2).startsWith(QStringLiteral("Line 3: ")));
        QVERIFY(FormMain->m_reCode->marginWidth(2) > 0);
        // By keys: the caret's line tells its share in the status bar.
        FormMain->m_reCode->setFocus();
        FormMain->m_reCode->setCursorPosition(0, 0);
        QTest::keyClick(FormMain->m_reCode, Qt::Key_Down);
        QTest::keyClick(FormMain->m_reCode, Qt::Key_Down);
        QTRY_VERIFY(FormMain->statusBar()->currentMessage().startsWith(QStringLiteral("Line 3: ")));
        QVERIFY(FormMain->statusBar()->currentMessage().contains(QStringLiteral("samples")));
        QTest::keyClick(FormMain->m_reCode, Qt::Key_Up);
        QTRY_COMPARE(FormMain->statusBar()->currentMessage(), profiler()->heat()->hoverText(1));
        if (how == 0) {
            FormMain->m_reCode->setFocus();
            QTest::keyClicks(FormMain->m_reCode, "-");
            // The fixture has no minus sign of its own, so finding one proves that the key changed
            // the text.
            QVERIFY(FormMain->m_reCode->text().contains(QLatin1Char('-')));
        }
        else if (how == 1)
            FormMain->RunScript();
        else
            FormMain->ResetScript();
        QVERIFY(!profiler()->heat()->heatShown());
        QCOMPARE(FormMain->m_reCode->marginWidth(2), 0);
        QCOMPARE(heatAt(3), 0);
    }

    // A line with any sample stays visible: 1 of 1000 gives level 1, not 0. The "half" row expects
    // a plain 3, so it needs another look when kLevels changes; the "hottest" row follows by
    // itself.
    void levels_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("hottest");
        QTest::addColumn<int>("level");
        QTest::newRow("none") << 0 << 100 << 0;
        QTest::newRow("one of many") << 1 << 1000 << 1;
        QTest::newRow("half") << 50 << 100 << 3;
        QTest::newRow("hottest") << 100 << 100 << HeatMargin::kLevels;
    }
    void levels()
    {
        QFETCH(int, samples);
        QFETCH(int, hottest);
        QFETCH(int, level);
        QCOMPARE(HeatMargin::LevelOf(samples, hottest), level);
    }

    void tableOrderJumpCopyEscape()
    {
        profileFrom(FormMain->m_reCode);
        QVERIFY(table()->rowCount() >= 3);
        QCOMPARE(cell(0, ProfileView::NameColumn), QStringLiteral("hot"));
        // The source names the line where the function is defined, 2, not that of its loop, 3.
        QCOMPARE(cell(0, ProfileView::SourceColumn), QStringLiteral("[string \"line\"]:2"));
        QCOMPARE(cell(1, ProfileView::NameColumn), QStringLiteral("warm"));
        // By total share, the main chunk holds every sample.
        table()->sortItems(ProfileView::TotalColumn, Qt::DescendingOrder);
        // The chunk calls both functions, so it is on the stack throughout, though little of the
        // time is its own.
        QCOMPARE(cell(0, ProfileView::NameColumn), QStringLiteral("main chunk"));
        table()->sortItems(ProfileView::SelfColumn, Qt::AscendingOrder);
        QVERIFY(cell(table()->rowCount() - 1, ProfileView::NameColumn) == QStringLiteral("hot"));
        // Puts warm() back in row 1, which the jump below selects.
        table()->sortItems(ProfileView::SelfColumn, Qt::DescendingOrder);
        // Enter on a row takes the caret to its function's line.
        table()->setFocus();
        table()->setCurrentCell(1, 0);
        QTest::keyClick(table(), Qt::Key_Return);
        int line = -1;
        int index = -1;
        FormMain->m_reCode->getCursorPosition(&line, &index);
        QCOMPARE(line, 4);
        view()->m_btnCopy->click();
        const QString copied = QApplication::clipboard()->text();
        QVERIFY(copied.contains(QStringLiteral("Function\tSource and line\tSelf\tTotal\tSamples")));
        // The newline before and the tab after the name show that each row is copied as its own
        // line with tabs between the cells.
        QVERIFY(copied.contains(QStringLiteral("\nhot\t")));
        table()->setFocus();
        QTest::keyClick(table(), Qt::Key_Escape);
        QVERIFY(!view()->isVisible());
    }

    void summaries_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("summary");
        QTest::newRow("too short") << QByteArray("local y = 1") << QStringLiteral("Too short to profile");
        QTest::newRow("error") << kFixture + "error('no')" << QStringLiteral(", ended by an error");
    }
    // Presses the key itself, since profileFrom() would replace the row's text with the fixture.
    // The summary is compared by its end only, as the counts before it vary from run to run.
    void summaries()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, summary);
        FormMain->m_reCode->setTextBytes(text.constData());
        QTest::keyClick(FormMain->m_reCode, Qt::Key_F9, Qt::ControlModifier);
        QVERIFY(view()->isVisible());
        QVERIFY2(view()->m_lblSummary->text().endsWith(summary), qPrintable(view()->m_lblSummary->text()));
        QCOMPARE(view()->m_lblSummary->accessibleName(), view()->m_lblSummary->text());
    }
};

QTEST_MAIN(TestProfileView)
#include "tst_profileview.moc"

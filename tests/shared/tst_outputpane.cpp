// An output pane while lines arrive: what the user selected and where the
// user scrolled to stay, and the view follows only from the end.

#include "shared/OutputPane.h"

#include <QScrollBar>
#include <QtTest>

#include <memory>

class TestOutputPane : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<OutputPane> m_pane;

    long sci(unsigned msg, unsigned long w = 0, long l = 0) { return m_pane->SendScintilla(msg, w, l); }
    long firstVisible() { return sci(QsciScintilla::SCI_GETFIRSTVISIBLELINE); }
    long linesShown() { return sci(QsciScintilla::SCI_LINESONSCREEN); }
    long lineCount() { return sci(QsciScintilla::SCI_GETLINECOUNT); }
    bool lastLineShown() { return firstVisible() + linesShown() >= lineCount(); }

    void append(int count, const QByteArray& text = "line")
    {
        for (int i = 0; i < count; ++i)
            m_pane->appendLine(text + ' ' + QByteArray::number(i), OutputPane::Blue);
        m_pane->flush();
    }
    // The selection as anchor and caret.
    QPair<long, long> selection()
    {
        return {sci(QsciScintilla::SCI_GETANCHOR), sci(QsciScintilla::SCI_GETCURRENTPOS)};
    }

private slots:
    void init()
    {
        m_pane = std::make_unique<OutputPane>();
        m_pane->resize(400, 120);
        m_pane->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pane.get()));
        QVERIFY(linesShown() > 2);
    }
    void cleanup() { m_pane.reset(); }

    void followsTheNewestLineFromTheEnd()
    {
        append(50);
        QVERIFY(firstVisible() > 0);
        QVERIFY(lastLineShown());
        append(1);
        QVERIFY(lastLineShown());
        QCOMPARE(sci(QsciScintilla::SCI_GETXOFFSET), 0L);
    }

    // Where the view and the selection are when lines arrive, and whether the
    // view is to follow them.
    void keepsWhatTheUserDid_data()
    {
        QTest::addColumn<bool>("scrolledUp");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("follows");
        QTest::newRow("scrolled up") << true << false << false;
        QTest::newRow("scrolled up, selection above") << true << true << false;
        QTest::newRow("at the end, selection above") << false << true << true;
    }
    void keepsWhatTheUserDid()
    {
        QFETCH(bool, scrolledUp);
        QFETCH(bool, selected);
        QFETCH(bool, follows);
        append(50);
        if (selected) {
            // Backwards, from line 4 into line 3, as a drag upwards makes it.
            const long from = sci(QsciScintilla::SCI_POSITIONFROMLINE, 4) + 3;
            const long to = sci(QsciScintilla::SCI_POSITIONFROMLINE, 3) + 2;
            sci(QsciScintilla::SCI_SETSEL, from, to);
        }
        if (scrolledUp)
            sci(QsciScintilla::SCI_SETFIRSTVISIBLELINE, 10);
        else
            sci(QsciScintilla::SCI_SETFIRSTVISIBLELINE, lineCount() - linesShown());
        QVERIFY(lastLineShown() != scrolledUp);
        const QPair<long, long> before = selection();
        const QString selectedText = m_pane->selectedText();
        const long topBefore = firstVisible();

        append(20, "more");
        if (selected) {
            QCOMPARE(selection(), before);
            QCOMPARE(m_pane->selectedText(), selectedText);
        }
        QCOMPARE(lastLineShown(), follows);
        if (!follows)
            QCOMPARE(firstVisible(), topBefore);
    }

    void scrollingBackToTheEndFollowsAgain()
    {
        append(50);
        sci(QsciScintilla::SCI_SETFIRSTVISIBLELINE, 0);
        append(5);
        QCOMPARE(firstVisible(), 0L);
        // The user drags the scroll bar down to the end.
        m_pane->verticalScrollBar()->setValue(m_pane->verticalScrollBar()->maximum());
        QVERIFY(lastLineShown());
        append(5);
        QVERIFY(lastLineShown());
        QCOMPARE(lineCount(), 60L);
    }

    // Past the byte limit the oldest lines give way to one line that counts
    // them; the newest lines stay, in their colours, whether lines reach
    // the widget one by one or all at once, as a running script gives them.
    void oldestLinesGiveWayPastTheLimit_data()
    {
        QTest::addColumn<bool>("flushEach");
        QTest::addColumn<int>("lines");
        QTest::newRow("painted as they come") << true << 3000;
        QTest::newRow("one long run") << false << 3000;
        QTest::newRow("twice over the limit") << false << 700;
    }
    void oldestLinesGiveWayPastTheLimit()
    {
        QFETCH(bool, flushEach);
        QFETCH(int, lines);
        constexpr int kLimit = 4000;
        m_pane->setByteLimit(kLimit);
        for (int i = 0; i < lines; ++i) {
            m_pane->appendLine("line " + QByteArray::number(i), i % 2 ? OutputPane::Red : OutputPane::Blue);
            if (flushEach)
                m_pane->flush();
            // Never more than the limit and a line, pending or shown.
            QVERIFY2(sci(QsciScintilla::SCI_GETLENGTH) <= kLimit + 16, qPrintable(QString::number(i)));
        }
        const int count = m_pane->paneLineCount();
        QVERIFY(m_pane->bytes().size() <= kLimit);
        QVERIFY(count > 100);
        const int removed = lines - (count - 1);
        QCOMPARE(m_pane->lineBytes(0), "(" + QByteArray::number(removed) + " earlier lines removed)");
        QCOMPARE(m_pane->lineStyle(0), OutputPane::Black);
        QCOMPARE(m_pane->lineBytes(1), "line " + QByteArray::number(removed));
        QCOMPARE(m_pane->lineStyle(1), removed % 2 ? OutputPane::Red : OutputPane::Blue);
        QCOMPARE(m_pane->lineBytes(count - 1), "line " + QByteArray::number(lines - 1));
        QCOMPARE(m_pane->lineStyle(count - 1), (lines - 1) % 2 ? OutputPane::Red : OutputPane::Blue);
        QVERIFY(lastLineShown());

        // Clearing starts the count again.
        m_pane->clearPane();
        append(10);
        QCOMPARE(m_pane->paneLineCount(), 10);
        QCOMPARE(m_pane->lineBytes(0), QByteArray("line 0"));
    }

    // Under the limit nothing is removed, and no marker shows.
    void underTheLimitNothingGoes()
    {
        m_pane->setByteLimit(4000);
        append(300);
        QCOMPARE(m_pane->paneLineCount(), 300);
        QCOMPARE(m_pane->lineBytes(0), QByteArray("line 0"));
    }
};

QTEST_MAIN(TestOutputPane)
#include "tst_outputpane.moc"

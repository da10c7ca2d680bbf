// The example games in examples/<game>/, started as a user starts them
// (Game Start with the game's folder current) and played with the mouse
// through the screen's window for a few seconds of ticks: no red line and
// no error box, and each does what its comments promise.

#include "screen/ScreenFixture.h"

#include <QDir>
#include <QRandomGenerator>
#include <QWindow>

#include <cmath>
#include <memory>

using namespace Screen;

namespace {

// Whole gestures, played through the window system's mouse.
class Mouse : public WindowMouse {
public:
    void move(QPoint at) { send(QEvent::MouseMove, Qt::NoButton, at); }
    void press(Qt::MouseButton button, QPoint at) { send(QEvent::MouseButtonPress, button, at); }
    void release(Qt::MouseButton button, QPoint at)
    {
        send(QEvent::MouseButtonRelease, button, at);
        pause();
    }
    void click(Qt::MouseButton button, QPoint at)
    {
        move(at);
        press(button, at);
        release(button, at);
    }
    void drag(QPoint from, QPoint to)
    {
        move(from);
        press(Qt::LeftButton, from);
        for (int step = 1; step <= 10; ++step)
            move(from + (to - from) * step / 10);
        release(Qt::LeftButton, to);
    }
};

// The value of a Lua expression in the game's state.
double number(const QByteArray& expression)
{
    const QByteArray chunk = "return " + expression;
    if (luaL_loadbuffer(L(), chunk.constData(), size_t(chunk.size()), "test") != 0
        || lua_pcall(L(), 0, 1, 0) != 0) {
        qWarning("%s: %s", expression.constData(), lua_tostring(L(), -1));
        lua_pop(L(), 1);
        return std::nan("");
    }
    const double value = lua_tonumber(L(), -1);
    lua_pop(L(), 1);
    return value;
}

bool truth(const QByteArray& expression)
{
    return number("(" + expression + ") and 1 or 0") == 1;
}

// The game's WindowUpdate, counted, so a test knows when a repaint ran.
void countRepaints()
{
    QCOMPARE(run("repaints = 0 local drawn = WindowUpdate "
                 "function WindowUpdate() drawn() repaints = repaints + 1 end"),
             CallOutcome::Ok);
}

// Hidden and shown again, the window must be drawn anew by the game.
void showAgain()
{
    countRepaints();
    FormScreen->hide();
    FormScreen->show();
    QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
    QTRY_VERIFY(number("repaints") >= 1);
}

const QPoint Centre(400, 300);

} // namespace

class TestExamples : public QObject {
    Q_OBJECT

private:
    void start(const char* game)
    {
        QVERIFY(QDir::setCurrent(QStringLiteral(ORVANE_EXAMPLES "/") + QLatin1String(game)));
        FormMain->SpeedButton7Click();
        QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
    }

    QString m_oldDirectory;
    std::unique_ptr<MessageBoxWatch> m_boxes;
    Mouse m_mouse;

private slots:
    void initTestCase()
    {
        CreateForms();
        m_oldDirectory = QDir::currentPath();
    }
    void cleanupTestCase() { DestroyForms(); }
    void init() { m_boxes = std::make_unique<MessageBoxWatch>(); }
    void cleanup()
    {
        FormScreen->Timer1->setEnabled(false);
        FormScreen->hide();
        QDir::setCurrent(m_oldDirectory);
        QCOMPARE(countRed(editorLines()), 0);
        QCOMPARE(countRed(consoleLines()), 0);
        for (const MessageBoxWatch::Box& box : m_boxes->boxes)
            QVERIFY2(box.icon != QMessageBox::Critical, qPrintable(box.text));
        m_boxes.reset();
    }

    void playsWithoutErrors_data()
    {
        QTest::addColumn<QByteArray>("game");
        QTest::newRow("painter") << QByteArray("painter");
        QTest::newRow("bounce") << QByteArray("bounce");
        QTest::newRow("target") << QByteArray("target");
    }
    void playsWithoutErrors()
    {
        QFETCH(QByteArray, game);
        start(game.constData());
        // Wandering, clicking every button and dragging, a bit outside the
        // window too, for two seconds of ticks.
        QRandomGenerator random(5);
        const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
        for (int i = 0; i < 40; ++i) {
            const QPoint at(random.bounded(-20, 820), random.bounded(-20, 620));
            if (i % 5 == 0)
                m_mouse.click(buttons[random.bounded(4)], QPoint(random.bounded(800), random.bounded(600)));
            else if (i % 7 == 0)
                m_mouse.drag(QPoint(random.bounded(800), random.bounded(600)), at);
            else
                m_mouse.move(at);
            QTest::qWait(50);
        }
        showAgain();
        QTest::qWait(100);
    }

    void painterPaintsAndRemembers()
    {
        start("painter");
        QVERIFY(!FormScreen->Timer1->enabled());
        QCOMPARE(pixelAt(200, 300), Colors::White);

        m_mouse.drag(QPoint(100, 300), QPoint(300, 300));
        QCOMPARE(pixelAt(200, 300), colorRefFromRgb(0x00, 0x00, 0x00));

        // The third swatch is red; painting is red from then on.
        m_mouse.click(Qt::LeftButton, QPoint(8 + 2 * 40 + 16, 22));
        m_mouse.drag(QPoint(100, 400), QPoint(300, 400));
        QCOMPARE(pixelAt(200, 400), colorRefFromRgb(0xE5, 0x39, 0x35));

        // Drawn anew, every stroke comes back.
        showAgain();
        QCOMPARE(pixelAt(200, 300), colorRefFromRgb(0x00, 0x00, 0x00));
        QCOMPARE(pixelAt(200, 400), colorRefFromRgb(0xE5, 0x39, 0x35));

        // A bigger brush paints a wider stroke.
        QCOMPARE(number("SIZES[sizeIndex]"), 4.0);
        m_mouse.click(Qt::RightButton, Centre);
        QCOMPARE(number("SIZES[sizeIndex]"), 8.0);
        m_mouse.drag(QPoint(100, 500), QPoint(300, 500));
        QCOMPARE(pixelAt(200, 503), colorRefFromRgb(0xE5, 0x39, 0x35));

        m_mouse.click(Qt::MiddleButton, Centre);
        QCOMPARE(pixelAt(200, 300), Colors::White);
        QCOMPARE(number("#dabs"), 0.0);
    }

    void bounceKeepsTheBallsUp()
    {
        start("bounce");
        QVERIFY(FormScreen->Timer1->enabled());
        const double startY = number("balls[1].y");
        QTRY_VERIFY(number("balls[1].y") != startY);

        // Following the ball with the paddle sends it up again and scores.
        QDeadlineTimer deadline(10000);
        while (number("score") < 1 && !deadline.hasExpired()) {
            QVERIFY2(number("#balls") >= 1, "the ball fell past the paddle");
            m_mouse.move(QPoint(int(number("balls[1].x")), 300));
            QTest::qWait(10);
        }
        QCOMPARE(number("score"), 1.0);

        // The paddle follows the mouse, and stays whole inside the window.
        m_mouse.move(QPoint(100, 300));
        QCOMPARE(number("paddleX"), 100.0);
        m_mouse.move(QPoint(795, 300));
        QCOMPARE(number("paddleX"), 740.0);

        m_mouse.click(Qt::LeftButton, QPoint(200, 100));
        QCOMPARE(number("#balls"), 2.0);

        // Paused, nothing moves.
        m_mouse.click(Qt::RightButton, Centre);
        QVERIFY(!FormScreen->Timer1->enabled());
        const double pausedY = number("balls[1].y");
        QTest::qWait(100);
        QCOMPARE(number("balls[1].y"), pausedY);
        QCOMPARE(FormScreen->windowTitle(), QStringLiteral("Bounce - paused"));
        m_mouse.click(Qt::RightButton, Centre);
        QVERIFY(FormScreen->Timer1->enabled());

        // The help box stops the balls while it waits, then they go on.
        m_mouse.click(Qt::MiddleButton, Centre);
        QCOMPARE(m_boxes->boxes.size(), 1);
        QVERIFY(m_boxes->boxes[0].text.startsWith(QStringLiteral("Bounce")));
        QVERIFY(FormScreen->Timer1->enabled());
    }

    void targetCountsHitsAndMisses()
    {
        start("target");
        QVERIFY(FormScreen->Timer1->enabled());
        const QPoint centre(int(number("target.x")) + 24, int(number("target.y")) + 24);
        // target.bmp, read from the game's folder, has a gold centre.
        QCOMPARE(pixelAt(centre.x(), centre.y()), colorRefFromRgb(0xFF, 0xC1, 0x07));

        m_mouse.click(Qt::LeftButton, centre);
        QCOMPARE(number("hits"), 1.0);
        // A miss: the far corner from the (new) target.
        const QPoint far(number("target.x") < 376 ? 790 : 10, number("target.y") < 296 ? 590 : 50);
        m_mouse.click(Qt::LeftButton, far);
        QCOMPARE(number("misses"), 1.0);

        const double left = number("ticksLeft");
        QTRY_VERIFY(number("ticksLeft") < left);

        // The round ends when the time is up; a right click starts the next.
        QCOMPARE(run("ticksLeft = 1"), CallOutcome::Ok);
        QTRY_VERIFY(truth("over"));
        QCOMPARE(number("best"), 1.0);
        showAgain();
        m_mouse.click(Qt::RightButton, Centre);
        QVERIFY(!truth("over"));
        QCOMPARE(number("hits"), 0.0);

        m_mouse.click(Qt::MiddleButton, Centre);
        QCOMPARE(m_boxes->boxes.size(), 1);
        QVERIFY(m_boxes->boxes[0].text.startsWith(QStringLiteral("Target practice")));
        QVERIFY(FormScreen->Timer1->enabled());
    }
};

QTEST_MAIN(TestExamples)
#include "tst_examples.moc"

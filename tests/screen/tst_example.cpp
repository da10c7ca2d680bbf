// The bundled example game, played for a few seconds on the offscreen
// window: ticks, moves and clicks of every button, with no red line.

// QTest's mouse then goes through the window, as the platform's would.
#define QTEST_QPA_MOUSE_HANDLING
#include "ScreenFixture.h"

#include <QDir>
#include <QRandomGenerator>

using namespace Screen;

namespace {

// Where the star is now, from the game's own state.
QPoint starCentre()
{
    lua_getglobal(L(), "star");                  // [star]
    lua_getfield(L(), -1, "x");                  // [star x]
    lua_getfield(L(), -2, "y");                  // [star x y]
    const QPoint centre(int(lua_tonumber(L(), -2)) + 16, int(lua_tonumber(L(), -1)) + 16);
    lua_pop(L(), 3);                             // []
    return centre;
}

void click(Qt::MouseButton button, QPoint at)
{
    QTest::mouseMove(FormScreen, at);
    QTest::mouseClick(FormScreen, button, {}, at);
}

} // namespace

class TestExample : public QObject {
    Q_OBJECT

private:
    QString m_oldDirectory;

private slots:
    void initTestCase()
    {
        CreateForms();
        m_oldDirectory = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QStringLiteral(ORVANE_EXAMPLES)));
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldDirectory);
        DestroyForms();
    }

    void playsWithoutErrors()
    {
        MessageBoxWatch boxes;
        FormMain->SpeedButton7Click();
        QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
        QCOMPARE(FormScreen->windowTitle(), QStringLiteral("Catch the star - score 0 - level 1"));
        QVERIFY(FormScreen->Timer1->enabled());

        // Ticks move the star.
        const QPoint start = starCentre();
        QTRY_VERIFY(starCentre() != start);

        // Catching it scores; the level changes every five stars.
        for (int caught = 1; caught <= 6; ++caught) {
            click(Qt::LeftButton, starCentre());
            QCOMPARE(globalNumber("score"), double(caught));
            QTest::qWait(40);
        }
        QCOMPARE(FormScreen->windowTitle(), QStringLiteral("Catch the star - score 6 - level 2"));

        // Wandering and missing, for a couple of seconds of ticks.
        QRandomGenerator random(7);
        for (int i = 0; i < 40; ++i) {
            const QPoint at(random.bounded(800), random.bounded(600));
            QTest::mouseMove(FormScreen, at);
            if (i % 8 == 0)
                click(Qt::LeftButton, at);
            QTest::qWait(50);
        }

        // Right click pauses and goes on again.
        click(Qt::RightButton, QPoint(400, 300));
        QVERIFY(!FormScreen->Timer1->enabled());
        const QPoint still = starCentre();
        QTest::qWait(100);
        QCOMPARE(starCentre(), still);
        click(Qt::RightButton, QPoint(400, 300));
        QVERIFY(FormScreen->Timer1->enabled());

        // Middle click shows the rules, which the watch answers.
        click(Qt::MiddleButton, QPoint(400, 300));
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(boxes.boxes[0].text.startsWith(QStringLiteral("Catch the star!")));
        QVERIFY(FormScreen->Timer1->enabled());

        // Shown again after being hidden, the game draws its picture anew.
        FormScreen->hide();
        FormScreen->show();
        QVERIFY(QTest::qWaitForWindowExposed(FormScreen));
        QTest::qWait(200);

        QCOMPARE(countRed(editorLines()), 0);
        QCOMPARE(countRed(consoleLines()), 0);
        QCOMPARE(editorLines(), PaneLines{});
        QCOMPARE(pixelAt(400, 5), colorRefFromRgb(0x0B, 0x16, 0x33));
        FormScreen->Timer1->setEnabled(false);
    }
};

QTEST_MAIN(TestExample)
#include "tst_example.moc"

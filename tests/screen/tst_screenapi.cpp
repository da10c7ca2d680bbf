// The 18 screen functions as scripts see them: how arguments are read, what
// reaches the canvas, and the platform failures that end a running call.

#include "ScreenFixture.h"

#include "screen/BitmapFile.h"

#include <QDir>

using namespace Screen;

using Points = QList<QPoint>;

// Most tests run a chunk and compare the form's canvas with expected pixels or with a second
// canvas drawn directly from C++. Bitmap names in the chunks are relative, so the fixtures folder
// has to stay the current directory throughout.
class TestScreenApi : public QObject {
    Q_OBJECT

private:
    // With the variable unset this gives "/fixtures"; unless such a folder exists, initTestCase
    // then fails and no test runs.
    static QString fixtures() { return qEnvironmentVariable("ORVANE_TEST_DATA") + QStringLiteral("/fixtures"); }

    // The same drawing made straight on a canvas with the start-up state.
    static QImage reference(const std::function<void(ScreenCanvas&)>& draw)
    {
        // Takes the form's own resolution, because text of the same point size would come out in
        // other pixels at another one. The forms must therefore exist before this is called.
        ScreenCanvas canvas(FormScreen->logicalDpiY());
        // The same reset as in init, so both canvases start equal and any difference comes from
        // the drawing.
        resetDrawing(canvas);
        draw(canvas);
        return canvas.image();
    }

    QString m_oldDirectory;

private slots:
    void initTestCase()
    {
        CreateForms();
        m_oldDirectory = QDir::currentPath();
        QVERIFY(QDir::setCurrent(fixtures()));
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldDirectory);
        DestroyForms();
    }
    void init()
    {
        // Leaves a state in which the screen functions are registered, without which every chunk
        // below would fail on a nil global.
        freshGame();
        resetDrawing(FormScreen->Canvas());
    }

    void allFunctionsAreRegistered()
    {
        // The assert carries the name as its message, so a failure says which function is absent.
        // Asking for 'C' also rejects a Lua function of the same name.
        QCOMPARE(run("names = {'SetFontColor', 'SetFontStyle', 'ClearFontStyle', 'SetFontSize', 'SetPixelColor',"
                     " 'ShowMessage', 'ClearScreen', 'SetCaption', 'TextOut', 'TextBoxOut', 'PixelOut', 'LineOut',"
                     " 'BoxOut', 'FillBoxOut', 'ImageOut', 'SetTimerInterval', 'TimerStart', 'TimerStop'}"
                     " for _, n in ipairs(names) do"
                     "   assert(type(_G[n]) == 'function' and debug.getinfo(_G[n]).what == 'C', n)"
                     " end"),
                 CallOutcome::Ok);
        QCOMPARE(outputLines(), PaneLines{});
    }

    void resetRemovesTheFunctions()
    {
        // Shows that the function was there, so the failure after the reset is due to the reset
        // alone.
        QCOMPARE(run("TextOut(1, 2, 'x')"), CallOutcome::Ok);
        FormMain->ResetScript();
        QCOMPARE(run("TextOut(1, 2, 'x')"), CallOutcome::Failed);
        QCOMPARE(outputLines(), PaneLines{red("[string \"line\"]:1: attempt to call global 'TextOut' (a nil value)")});
    }

    // Each row lists points that must be black and points that must still be white; the white ones
    // catch drawing that goes one pixel too far.
    void numberArguments_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<Points>("black");
        QTest::addColumn<Points>("white");

        QTest::newRow("truncated toward zero") << QByteArray("PixelOut(10.9, 20.2)") << Points{{10, 20}}
                                               << Points{{11, 20}, {10, 21}};
        // Truncation turns both values into 0. Rounding down would give (-1, -1), off the canvas,
        // and (0, 0) would stay white.
        QTest::newRow("negative fractions go up, not down")
            << QByteArray("PixelOut(-0.5, -0.9)") << Points{{0, 0}} << Points{};
        QTest::newRow("texts that read as numbers") << QByteArray("PixelOut('12', ' 7 ')") << Points{{12, 7}} << Points{};
        QTest::newRow("hexadecimal text") << QByteArray("PixelOut('0x10', 1)") << Points{{16, 1}} << Points{};
        QTest::newRow("missing arguments are 0") << QByteArray("PixelOut()") << Points{{0, 0}} << Points{};
        // The table and true give (0, 0), the unreadable 'x' gives (0, 5), and the function with
        // nil gives (0, 0) again. None of them raises a Lua error.
        QTest::newRow("wrong types are 0") << QByteArray("PixelOut({}, true) PixelOut('x', 5) PixelOut(print, nil)")
                                           << Points{{0, 0}, {0, 5}} << Points{};
        QTest::newRow("NaN is 0") << QByteArray("PixelOut(0/0, 5)") << Points{{0, 5}} << Points{};
        // Wrapped to 32 bits, 2^32 + 5 would be 5 and the first box would stop at column 4. Column
        // 799, the last one, is black because the value is held at the largest integer instead.
        // The second box ends before column 10 and row 4.
        QTest::newRow("huge values saturate instead of wrapping")
            << QByteArray("FillBoxOut(0, 0, 2^32 + 5, 1) FillBoxOut(-2^32 - 5, 3, 10, 4)")
            << Points{{799, 0}, {0, 3}, {9, 3}} << Points{{10, 3}, {0, 1}};
        // The box reaches both edges of the canvas, but the pixel at infinity lies outside it: it
        // is not moved to the last pixel, so (799, 599) stays white.
        QTest::newRow("infinities saturate") << QByteArray("FillBoxOut(-1/0, 0, 1/0, 1) PixelOut(1/0, 1/0)")
                                             << Points{{0, 0}, {799, 0}} << Points{{799, 599}};
        // The line leaves out its end point: from 0 to 3 it paints columns 0, 1 and 2.
        QTest::newRow("arguments beyond the listed ones are ignored")
            << QByteArray("LineOut(0, 2, 3, 2, 'x', 99)") << Points{{0, 2}, {2, 2}} << Points{{3, 2}};
        // 1.5 becomes 1 and 4.9 becomes 4. Unlike the filled box, the outline includes its right
        // and lower edges, so (4, 4) is black while the inside stays white.
        QTest::newRow("four numbers of a box") << QByteArray("BoxOut(1.5, 1.5, 4.9, 4.9)")
                                               << Points{{1, 1}, {4, 1}, {4, 4}, {1, 4}} << Points{{2, 2}, {5, 5}};
    }
    void numberArguments()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(Points, black);
        QFETCH(Points, white);
        QCOMPARE(run(chunk), CallOutcome::Ok);
        QCOMPARE(outputLines(), PaneLines{});
        // The message names the point, since a row can list several.
        for (QPoint p : black)
            QVERIFY2(pixelAt(p.x(), p.y()) == Colors::Black, qPrintable(QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y())));
        for (QPoint p : white)
            QVERIFY2(pixelAt(p.x(), p.y()) == Colors::White, qPrintable(QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y())));
    }

    // The second column is a function that draws the expected picture, so no stored images are
    // needed and the result does not depend on the fonts installed.
    void textArguments_data()
    {
        using Draw = std::function<void(ScreenCanvas&)>;
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<Draw>("same");

        QTest::newRow("number as text, truncated position")
            << QByteArray("TextOut(10.9, 20.2, 5)") << Draw([](ScreenCanvas& c) { c.textOut(10, 20, "5"); });
        QTest::newRow("fraction as text") << QByteArray("TextOut(1, 2, 1.5)")
                                          << Draw([](ScreenCanvas& c) { c.textOut(1, 2, "1.5"); });
        QTest::newRow("first text only") << QByteArray("TextOut(1, 2, 'a', 'b')")
                                         << Draw([](ScreenCanvas& c) { c.textOut(1, 2, "a"); });
        // No argument, nil and a table all count as missing text; the calls still succeed.
        QTest::newRow("missing text draws nothing") << QByteArray("TextOut(1, 2) TextOut(1, 2, nil) TextOut(1, 2, {})")
                                                    << Draw([](ScreenCanvas&) {});
        // The doubled backslash leaves \0 for Lua to read, so the zero byte arises inside the
        // script's string and not in the C++ literal.
        QTest::newRow("text ends at its first zero byte")
            << QByteArray("TextOut(3, 4, 'a\\0b') TextBoxOut(50, 50, 'Hi\\0 there')")
            << Draw([](ScreenCanvas& c) { c.textOut(3, 4, "a"); c.textBoxOut(50, 50, "Hi"); });
        // The file is found only if the name stops before the zero byte.
        QTest::newRow("bitmap name ends at its first zero byte")
            << QByteArray("ImageOut(10, 20, 'rgb24_4x3.bmp\\0.txt')")
            << Draw([](ScreenCanvas& c) { c.drawImage(10, 20, LoadBitmapFile("rgb24_4x3.bmp").image); });
        QTest::newRow("UTF-8 text") << QByteArray("TextOut(5, 5, '\xea\xb5\xb4\xeb\xa6\xbc caf\xc3\xa9')")
                                    << Draw([](ScreenCanvas& c) { c.textOut(5, 5, "\xea\xb5\xb4\xeb\xa6\xbc caf\xc3\xa9"); });
        QTest::newRow("boxed text") << QByteArray("TextBoxOut(100.7, '100', 'Hi')")
                                    << Draw([](ScreenCanvas& c) { c.textBoxOut(100, 100, "Hi"); });
        QTest::newRow("font size truncated") << QByteArray("SetFontSize(20.9) TextOut(0, 0, 'big')")
                                             << Draw([](ScreenCanvas& c) { c.setFontSize(20); c.textOut(0, 0, "big"); });
    }
    void textArguments()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(std::function<void(ScreenCanvas&)>, same);
        QCOMPARE(run(chunk), CallOutcome::Ok);
        QCOMPARE(outputLines(), PaneLines{});
        // Compares whole pictures, so a stray pixel anywhere fails the row.
        QVERIFY(FormScreen->Canvas().image() == reference(same));
    }

    // The text is read as two skipped characters, then red, green and blue. ColorRef holds them
    // the other way round, so '0xFF0000' becomes 0x0000FF. The black entries are the start-up
    // colours, which the chunk must leave alone.
    void colorTexts_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<ColorRef>("font");
        QTest::addColumn<ColorRef>("pixel");

        QTest::newRow("red font") << QByteArray("SetFontColor('0xFF0000')") << ColorRef(0x0000FF) << Colors::Black;
        // Without the two leading characters the text has six instead of eight, and it is ignored
        // without any error.
        QTest::newRow("six characters change nothing") << QByteArray("SetFontColor('FF0000')") << Colors::Black
                                                       << Colors::Black;
        QTest::newRow("first two characters are not examined")
            << QByteArray("SetFontColor('##00FF00')") << ColorRef(0x00FF00) << Colors::Black;
        // Lua turns the number into the text '12345678'. The 12 is skipped; 34, 56 and 78 are red,
        // green and blue, which gives 0x785634.
        QTest::newRow("a number of eight digits") << QByteArray("SetFontColor(12345678)") << ColorRef(0x785634)
                                                  << Colors::Black;
        QTest::newRow("either case") << QByteArray("SetPixelColor('0xff80Aa')") << Colors::Black << ColorRef(0xAA80FF);
        QTest::newRow("missing text changes nothing") << QByteArray("SetFontColor() SetPixelColor({})") << Colors::Black
                                                      << Colors::Black;
        QTest::newRow("pixel colour") << QByteArray("SetPixelColor('0x0000FF')") << Colors::Black << ColorRef(0xFF0000);
        QTest::newRow("ends at its first zero byte") << QByteArray("SetFontColor('0x00FF00\\0zz')")
                                                     << ColorRef(0x00FF00) << Colors::Black;
        // Eight bytes with the zero, which would be a bad digit.
        QTest::newRow("cut to six by a zero byte changes nothing")
            << QByteArray("SetPixelColor('0xFF00\\0z')") << Colors::Black << Colors::Black;
    }
    void colorTexts()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(ColorRef, font);
        QFETCH(ColorRef, pixel);
        // A bad digit raises an error box, so an empty list shows that the ignored texts were
        // never parsed as colours.
        MessageBoxWatch watch;
        QCOMPARE(run(chunk), CallOutcome::Ok);
        QCOMPARE(watch.texts(), QStringList{});
        const ScreenCanvas& canvas = FormScreen->Canvas();
        QCOMPARE(canvas.fontColor(), font);
        QCOMPARE(canvas.pixelColor(), pixel);
        // SetPixelColor sets the pen as well, so lines and outlines follow the pixel colour.
        QCOMPARE(canvas.penColor(), pixel);
    }

    // The four flags are the state after the whole chunk; init has cleared the styles before it.
    void fontStyles_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("underline");
        QTest::addColumn<bool>("strikeOut");

        // A name that does not match exactly is passed over without an error, so the run still
        // ends with Ok.
        QTest::newRow("names are compared exactly") << QByteArray("SetFontStyle('fsbold') SetFontStyle('Bold')")
                                                    << false << false << false << false;
        QTest::newRow("styles add up") << QByteArray("SetFontStyle('fsBold') SetFontStyle('fsItalic')") << true << true
                                       << false << false;
        QTest::newRow("clear removes all")
            << QByteArray("SetFontStyle('fsBold') SetFontStyle('fsItalic') ClearFontStyle()") << false << false
            << false << false;
        // The style comes from the first argument, unlike the caption and message texts, which
        // come from the last.
        QTest::newRow("only the first argument") << QByteArray("SetFontStyle('fsUnderline', 'fsBold')") << false << false
                                                 << true << false;
        QTest::newRow("strike-out") << QByteArray("SetFontStyle('fsStrikeOut')") << false << false << false << true;
        QTest::newRow("missing name") << QByteArray("SetFontStyle()") << false << false << false << false;
        QTest::newRow("name ends at its first zero byte") << QByteArray("SetFontStyle('fsBold\\0x')") << true << false
                                                          << false << false;
    }
    void fontStyles()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFETCH(bool, underline);
        QFETCH(bool, strikeOut);
        QCOMPARE(run(chunk), CallOutcome::Ok);
        const QFont font = FormScreen->Canvas().font();
        QCOMPARE(font.bold(), bold);
        QCOMPARE(font.italic(), italic);
        QCOMPARE(font.underline(), underline);
        QCOMPARE(font.strikeOut(), strikeOut);
    }

    // Each row's arguments go into both SetCaption and ShowMessage, which read their text in the
    // same way.
    void lastArgumentTexts_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("text");

        QTest::newRow("last of two") << QByteArray("'a', 'b'") << QStringLiteral("b");
        QTest::newRow("none") << QByteArray("") << QString();
        QTest::newRow("number") << QByteArray("'a', 2.5") << QStringLiteral("2.5");
        // The last argument counts even when it is nil: the text is empty and does not fall back
        // to 'a'.
        QTest::newRow("last is nil") << QByteArray("'a', nil") << QString();
        QTest::newRow("UTF-8") << QByteArray("'\xec\xa0\x90\xec\x88\x98 10'") << QStringLiteral("점수 10");
        QTest::newRow("ends at its first zero byte") << QByteArray("'x', 'ab\\0cd'") << QStringLiteral("ab");
    }
    void lastArgumentTexts()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QString, text);

        QCOMPARE(run("SetCaption(" + arguments + ")"), CallOutcome::Ok);
        QCOMPARE(FormScreen->windowTitle(), text);

        MessageBoxWatch watch;
        // The print runs once the box is gone, so 'closed' shows that a message box, unlike a
        // platform failure, lets the script go on.
        QCOMPARE(run("ShowMessage(" + arguments + ") print('closed')"), CallOutcome::Ok);
        QCOMPARE(watch.boxes.size(), 1);
        QCOMPARE(watch.boxes[0].text, text);
        QCOMPARE(watch.boxes[0].title, QStringLiteral("Orvane"));
        QCOMPARE(watch.boxes[0].modality, Qt::ApplicationModal);
        QCOMPARE(outputLines(), PaneLines{blue("closed")});
    }

    void timerSettings_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<uint>("interval");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("truncated") << QByteArray("SetTimerInterval(250.9)") << 250u << false;
        // The negative number is taken as unsigned 32-bit, so -1 becomes 4294967295.
        QTest::newRow("unsigned: -1 is the longest") << QByteArray("SetTimerInterval(-1)") << 0xFFFFFFFFu << false;
        QTest::newRow("missing is 0") << QByteArray("SetTimerInterval()") << 0u << false;
        QTest::newRow("start") << QByteArray("SetTimerInterval(5000) TimerStart()") << 5000u << true;
        // No interval is set here, so the 1000 is the initial value put in by timerSettings.
        QTest::newRow("stop") << QByteArray("TimerStart() TimerStop()") << 1000u << false;
    }
    void timerSettings()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(uint, interval);
        QFETCH(bool, enabled);
        // The timer belongs to the form and keeps its settings from row to row, so both are put
        // back before the chunk runs.
        FormScreen->Timer1->setEnabled(false);
        FormScreen->Timer1->setInterval(ScreenTimer::InitialInterval);
        QCOMPARE(run(chunk), CallOutcome::Ok);
        QCOMPARE(FormScreen->Timer1->interval(), interval);
        QCOMPARE(FormScreen->Timer1->enabled(), enabled);
        // Otherwise the timer of the start row would go on running into the tests that follow.
        FormScreen->Timer1->setEnabled(false);
    }

    void imageOutDrawsTheFile()
    {
        const BitmapLoad bitmap = LoadBitmapFile("rgb24_4x3.bmp");
        // Checked first, because an unreadable fixture would leave nothing to compare.
        QVERIFY(bitmap.ok());
        QCOMPARE(run("ImageOut(10.5, 20, 'rgb24_4x3.bmp')"), CallOutcome::Ok);
        QCOMPARE(outputLines(), PaneLines{});
        QVERIFY(FormScreen->Canvas().image() == reference([&](ScreenCanvas& c) { c.drawImage(10, 20, bitmap.image); }));
    }

    // Every chunk tries to print after the failing call. Since the output must stay empty, a
    // failure that lets the script continue anywhere is caught.
    void platformFailuresEndTheCall_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QString>("message");

        // The message shows the text after the colours are turned round: ZZ, 00 and 00 become 00,
        // 00 and ZZ behind '0x00'.
        const QString badColor = QStringLiteral("'0x000000ZZ' is not a valid integer value.");
        const QString invalid = QStringLiteral("Bitmap image is not valid.");
        QTest::newRow("bad pixel colour") << QByteArray("SetPixelColor('0xZZ0000') print('after')") << badColor;
        // Here 12, 34 and 5G are turned round to 5G, 34 and 12, so the user sees '0x005G3412' and
        // not the text from the script.
        QTest::newRow("bad font colour names the reordered text")
            << QByteArray("SetFontColor('0x12345G') print('after')")
            << QStringLiteral("'0x005G3412' is not a valid integer value.");
        QTest::newRow("through the script's pcall") << QByteArray("pcall(SetPixelColor, '0xZZ0000') print('after')")
                                                    << badColor;
        // Neither the inner nor the outer pcall may return to the script, so 'inner' is forbidden
        // as well as 'after'.
        QTest::newRow("through nested pcalls")
            << QByteArray("local ok = pcall(function() pcall(SetPixelColor, '0xZZ0000') print('inner') end)"
                          " print('after', ok)")
            << badColor;
        QTest::newRow("through a coroutine")
            << QByteArray("coroutine.wrap(function() SetPixelColor('0xZZ0000') end)() print('after')") << badColor;
        // The loop has no end of its own, so run returns only if the failure also stops the
        // coroutine that keeps resuming the failed one.
        QTest::newRow("through coroutines that go on resuming")
            << QByteArray("coroutine.wrap(function() local co = coroutine.create(function() SetPixelColor('0xZZ0000') end)"
                          " while true do pcall(coroutine.resume, co) end end)() print('after')")
            << badColor;
        // The script's own hooks, one on lines and one on calls inside the coroutine, must not
        // stop the failure from getting through.
        QTest::newRow("through a hooked coroutine")
            << QByteArray("debug.sethook(function() end, 'l') coroutine.wrap(function()"
                          " debug.sethook(function() end, 'c') pcall(SetPixelColor, '0xZZ0000') print('inner') end)() print('after')")
            << badColor;
        QTest::newRow("missing bitmap") << QByteArray("ImageOut(0, 0, 'missing.bmp') print('after')")
                                        << QStringLiteral("Cannot open file \"missing.bmp\". No such file or directory.");
        QTest::newRow("empty file") << QByteArray("ImageOut(0, 0, 'empty.bmp') print('after')") << invalid;
        QTest::newRow("truncated file") << QByteArray("ImageOut(0, 0, 'truncated.bmp') print('after')") << invalid;
        QTest::newRow("huge size in the header") << QByteArray("ImageOut(0, 0, 'huge.bmp') print('after')") << invalid;
        QTest::newRow("not a bitmap") << QByteArray("ImageOut(0, 0, 'text.bmp') print('after')") << invalid;
        // A folder is refused when it is opened, so the message names the path, unlike the files
        // above, which open but hold no valid bitmap.
        QTest::newRow("a folder") << QByteArray("ImageOut(0, 0, '.') print('after')")
                                  << QStringLiteral("Cannot open file \".\". Is a directory.");
    }
    void platformFailuresEndTheCall()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QString, message);
        // Taken before the run, to show afterwards that the failed call drew nothing.
        const QImage before = FormScreen->Canvas().image();
        {
            MessageBoxWatch watch;
            // Aborted is kept apart from Failed, the outcome of an ordinary Lua error such as
            // calling a nil global.
            QCOMPARE(run(chunk), CallOutcome::Aborted);
            QCOMPARE(watch.boxes.size(), 1);
            QCOMPARE(watch.boxes[0].text, message);
            QCOMPARE(watch.boxes[0].title, QStringLiteral("Orvane"));
            QCOMPARE(watch.boxes[0].icon, QMessageBox::Critical);
        }
        QCOMPARE(outputLines(), PaneLines{});
        // Ending the call from deep inside pcalls or coroutines must not leave values on the main
        // stack.
        QCOMPARE(lua_gettop(L()), 0);
        QVERIFY(FormScreen->Canvas().image() == before);

        // The state goes on working, pcall included.
        QCOMPARE(run("print(pcall(error, 'x', 0)) PixelOut(1, 1)"), CallOutcome::Ok);
        // Level 0 adds no position to the 'x', and print gives each argument its own line. The
        // outer parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(outputLines(), (PaneLines{blue("false"), blue("x")}));
        QCOMPARE(pixelAt(1, 1), Colors::Black);
    }
};

// Supplies main and the application object. The moc output is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(TestScreenApi)
#include "tst_screenapi.moc"

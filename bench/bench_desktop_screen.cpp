// Game frames on an X server with the screen window shown, made by the real
// queued timer ticks: the GUI thread's time per frame, from the tick to the
// end of the paint that puts the frame on the window. With LÖVE 11 installed
// (`love`), the same frames drawn by it in the same run, as a ratio.

#include "BenchSupport.h"
#include "DesktopSupport.h"

#include "console/FormConsole.h"
#include "editor/FormMain.h"
#include "host/ScriptState.h"
#include "screen/FormScreen.h"
#include "screen/ScreenApi.h"
#include "shared/Forms.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFrameMs = 16;
constexpr int kRunMs = 1500;
constexpr int kWarmUpFrames = 5;

// Times what the GUI thread does for the screen window: a frame is the
// tick's queued TimerMain call, the queued update, and the paint and flush.
class FrameClockApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || !m_watching || !isScreen(receiver))
            return QApplication::notify(receiver, event);
        // A queued call after a paint begins a frame: the tick's TimerMain,
        // then the queued update, then the paint.
        if (event->type() == QEvent::MetaCall && (m_frames.empty() || m_painted)) {
            m_frames.push_back(0);
            m_painted = false;
        }
        if (event->type() == QEvent::UpdateRequest)
            m_painted = true;
        ++m_depth;
        const double start = monotonicSecondsNow();
        const bool handled = QApplication::notify(receiver, event);
        if (!m_frames.empty())
            m_frames.back() += monotonicSecondsNow() - start;
        --m_depth;
        return handled;
    }

    void watch(bool on) { m_watching = on; }
    std::vector<double> takeFrames() { return std::exchange(m_frames, {}); }

private:
    static bool isScreen(QObject* receiver)
    {
        return receiver == FormScreen || receiver == FormScreen->windowHandle();
    }

    bool m_watching = false;
    bool m_painted = false;
    int m_depth = 0;
    std::vector<double> m_frames;
};

struct FrameCase {
    const char* name;
    const char* orvane; // body of TimerMain
    const char* love;   // body of love.draw
    double targetMs;    // 0: no target of its own
};

const std::vector<FrameCase> Cases = {
    {"frame (clear, 500 boxes, 100 texts, 1000 pixels)",
     R"(SetPixelColor('0x101830') ClearScreen() SetPixelColor('0x40A0F0')
        for i = 1, 500 do local x, y = (i * 37) % 780, (i * 53) % 580 FillBoxOut(x, y, x + 10, y + 10) end
        for i = 1, 100 do TextOut((i * 71) % 700, (i * 29) % 580, 'Score ' .. i) end
        SetPixelColor('0xFFFFFF') for i = 1, 1000 do PixelOut((i * 13) % 800, (i * 7) % 600) end)",
     R"(love.graphics.clear(0x10/255, 0x18/255, 0x30/255) love.graphics.setColor(0x40/255, 0xA0/255, 0xF0/255)
        for i = 1, 500 do local x, y = (i * 37) % 780, (i * 53) % 580 love.graphics.rectangle('fill', x, y, 10, 10) end
        for i = 1, 100 do love.graphics.print('Score ' .. i, (i * 71) % 700, (i * 29) % 580) end
        love.graphics.setColor(1, 1, 1) for i = 1, 1000 do love.graphics.points((i * 13) % 800, (i * 7) % 600) end)",
     3.0},
    {"empty frame (clear only)", "ClearScreen()", "love.graphics.clear(1, 1, 1)", 0},
    {"10,000 pixels", "ClearScreen() for i = 1, 10000 do PixelOut((i * 13) % 800, (i * 7) % 600) end",
     "love.graphics.clear() for i = 1, 10000 do love.graphics.points((i * 13) % 800, (i * 7) % 600) end", 0},
    {"100,000 pixels", "ClearScreen() for i = 1, 100000 do PixelOut(i % 800, (i * 7) % 600) end",
     "love.graphics.clear() for i = 1, 100000 do love.graphics.points(i % 800, (i * 7) % 600) end", 0},
    {"1,000 distinct texts",
     "ClearScreen() for i = 1, 1000 do TextOut((i * 71) % 700, (i * 29) % 580, 'Item ' .. i) end",
     "love.graphics.clear() for i = 1, 1000 do love.graphics.print('Item ' .. i, (i * 71) % 700, (i * 29) % 580) end",
     10.0},
};

std::map<std::string, Spread> g_orvane;
std::map<std::string, Spread> g_love;

lua_State* L() { return FormConsole->m_pLua; }

bool run(const std::string& chunk)
{
    return RunChunk(L(), chunk.data(), chunk.size()) == CallOutcome::Ok;
}

auto* frameClock() { return static_cast<FrameClockApplication*>(QCoreApplication::instance()); }

void BM_OrvaneFrame(benchmark::State& state, const FrameCase& c)
{
    FormMain->ResetScript();
    RegisterScreenApi(L());
    run(std::string("function TimerMain() ") + c.orvane + " end");
    std::vector<double> frames;
    for (auto _ : state) {
        frameClock()->takeFrames();
        frameClock()->watch(true);
        run("SetTimerInterval(" + std::to_string(kFrameMs) + ") TimerStart()");
        pumpFor(kRunMs);
        run("TimerStop()");
        frameClock()->watch(false);
        std::vector<double> got = frameClock()->takeFrames();
        if (got.size() > kWarmUpFrames)
            frames.insert(frames.end(), got.begin() + kWarmUpFrames, got.end());
        state.SetIterationTime(got.empty() ? 0 : spreadOf(got).median);
    }
    for (double& f : frames)
        f *= 1e3;
    g_orvane[c.name] = spreadOf(frames);
    state.counters["median_ms"] = g_orvane[c.name].median;
    FormMain->ResetScript();
}

// LÖVE draws the same frame with vsync off; each frame's time is the whole
// loop (events, update, draw, present), timed inside LÖVE.
const char* const LoveConf = "function love.conf(t) t.window.width = 800 t.window.height = 600 "
                             "t.window.vsync = 0 t.audio = nil t.modules.audio = false t.modules.sound = false end\n";
const char* const LoveMain = R"(
local times, last, frames = {}, nil, 0
function love.draw() %s end
function love.update()
  local now = love.timer.getTime()
  if last then times[#times + 1] = (now - last) * 1000 end
  last = now
  frames = frames + 1
  if now - start > %f then
    table.sort(times)
    io.write(string.format('LOVEFRAMES %%d %%.3f %%.3f\n', #times, times[1], times[math.floor(#times / 2) + 1]))
    io.flush()
    love.event.quit()
  end
end
function love.load() start = love.timer.getTime() end
)";

void BM_LoveFrame(benchmark::State& state, const FrameCase& c)
{
    QTemporaryDir dir;
    QFile conf(dir.filePath(QStringLiteral("conf.lua")));
    QFile main(dir.filePath(QStringLiteral("main.lua")));
    if (!conf.open(QIODevice::WriteOnly) || !main.open(QIODevice::WriteOnly)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    conf.write(LoveConf);
    main.write(QString::asprintf(LoveMain, c.love, kRunMs / 1000.0).toUtf8());
    conf.close();
    main.close();
    for (auto _ : state) {
        QProcess love;
        love.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        love.start(QStringLiteral("love"), {dir.path()});
        love.waitForFinished(30000);
        const QByteArray out = love.readAllStandardOutput();
        const qsizetype at = out.indexOf("LOVEFRAMES");
        if (at < 0) {
            state.SkipWithError("love printed no frame times");
            return;
        }
        const QList<QByteArray> words = out.mid(at).split('\n').first().split(' ');
        Spread s;
        s.count = std::size_t(words.value(1).toInt());
        s.min = words.value(2).toDouble();
        s.median = words.value(3).toDouble();
        g_love[c.name] = s;
        state.SetIterationTime(s.median / 1e3);
    }
}

void printSummary(bool withLove)
{
    std::printf("\nScreen frames on the X server, GUI thread per frame including the paint (min / median ms):\n");
    for (const FrameCase& c : Cases) {
        const Spread& o = g_orvane[c.name];
        std::printf("%-52s %7.2f / %7.2f ms (%zu frames)\n", c.name, o.min, o.median, o.count);
        if (c.targetMs > 0)
            printFigure("  median", o.median, "ms", c.targetMs);
        if (withLove && g_love.count(c.name)) {
            const Spread& l = g_love[c.name];
            std::printf("  LOVE 11: %.2f / %.2f ms (%zu frames); Orvane / LOVE median %.2f\n", l.min, l.median, l.count,
                        o.median / l.median);
            printFigure("  Orvane / LOVE (ahead below 1)", o.median / l.median, "x", 1.0);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    FrameClockApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CreateForms();
    FormMain->show();
    FormScreen->ShowScreen();
    pumpFor(300);
    const bool withLove = !QStandardPaths::findExecutable(QStringLiteral("love")).isEmpty();
    for (const FrameCase& c : Cases) {
        benchmark::RegisterBenchmark((std::string("BM_Orvane/") + c.name).c_str(), BM_OrvaneFrame, c)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        if (withLove)
            benchmark::RegisterBenchmark((std::string("BM_Love/") + c.name).c_str(), BM_LoveFrame, c)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
    if (!withLove)
        std::printf("love is not installed: no LOVE comparison\n");
    benchmark::RunSpecifiedBenchmarks();
    printSummary(withLove);
    benchmark::Shutdown();
    DestroyForms();
    return 0;
}

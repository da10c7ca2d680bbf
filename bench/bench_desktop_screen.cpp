// Game frames on an X server with the screen window shown, made by the real
// queued timer ticks: the GUI thread's time per frame, from the tick to the
// end of the paint that puts the frame on the window. With LÖVE 11 installed
// (`love`), the same frames drawn by it in the same run, in alternating
// rounds, as ratios. And PixelOut's call rate against a no-op C function.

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
constexpr int kRunMs = 1000;
constexpr int kWarmUpFrames = 5;
// Orvane and LÖVE take turns, so that the machine's load falls on both.
constexpr int kRounds = 3;

// Times what the GUI thread does for the screen window: a frame is the
// tick's queued TimerMain call, the queued update, and the paint and flush.
class FrameClockApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || !m_watching || !isScreen(receiver))
            return QApplication::notify(receiver, event);
        // Everything the screen handles from one paint to the next is one
        // frame: the tick's queued TimerMain, the queued update, the paint.
        const bool paint = event->type() == QEvent::UpdateRequest;
        ++m_depth;
        const double start = monotonicSecondsNow();
        const bool handled = QApplication::notify(receiver, event);
        const double took = monotonicSecondsNow() - start;
        m_open += took;
        --m_depth;
        if (paint) {
            m_frames.push_back(std::exchange(m_open, 0));
            m_paints.push_back(took);
        }
        return handled;
    }

    // Watching starts a frame; one left unpainted when it stops is dropped.
    void watch(bool on)
    {
        m_watching = on;
        m_open = 0;
    }
    std::vector<double> takeFrames() { return std::exchange(m_frames, {}); }
    // Of each frame, the paint and its flush to the X server.
    std::vector<double> takePaints() { return std::exchange(m_paints, {}); }

private:
    static bool isScreen(QObject* receiver)
    {
        return receiver == FormScreen || receiver == FormScreen->windowHandle();
    }

    bool m_watching = false;
    int m_depth = 0;
    double m_open = 0;
    std::vector<double> m_frames;
    std::vector<double> m_paints;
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
    // The worst case of a layout cache: every text is new in every frame.
    {"1,000 texts new in every frame",
     "n = (n or 0) + 1 ClearScreen() "
     "for i = 1, 1000 do TextOut((i * 71) % 700, (i * 29) % 580, 'Item ' .. (n * 1000 + i)) end",
     "n = (n or 0) + 1 love.graphics.clear() "
     "for i = 1, 1000 do love.graphics.print('Item ' .. (n * 1000 + i), (i * 71) % 700, (i * 29) % 580) end",
     0},
};

// One spread of frame times per round.
std::map<std::string, std::vector<Spread>> g_orvane;
std::map<std::string, std::vector<Spread>> g_love;
std::map<std::string, std::vector<Spread>> g_paint; // Orvane's paint and flush alone
std::string g_loveRenderer;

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
    std::vector<double> frames, paints;
    for (auto _ : state) {
        frameClock()->takeFrames();
        frameClock()->takePaints();
        frameClock()->watch(true);
        run("SetTimerInterval(" + std::to_string(kFrameMs) + ") TimerStart()");
        pumpFor(kRunMs);
        run("TimerStop()");
        frameClock()->watch(false);
        std::vector<double> got = frameClock()->takeFrames();
        std::vector<double> gotPaints = frameClock()->takePaints();
        if (got.size() > kWarmUpFrames) {
            frames.insert(frames.end(), got.begin() + kWarmUpFrames, got.end());
            paints.insert(paints.end(), gotPaints.begin() + kWarmUpFrames, gotPaints.end());
        }
        state.SetIterationTime(got.empty() ? 0 : spreadOf(got).median);
    }
    for (double& f : frames)
        f *= 1e3;
    for (double& p : paints)
        p *= 1e3;
    g_orvane[c.name].push_back(spreadOf(frames));
    g_paint[c.name].push_back(spreadOf(paints));
    state.counters["median_ms"] = g_orvane[c.name].back().median;
    state.counters["paint_ms"] = g_paint[c.name].back().median;
    FormMain->ResetScript();
}

// LÖVE draws the same frame with vsync off (Xvfb has no vertical sync), by
// a main loop like its own, paced like Orvane's timer: a frame begins every
// 16 ms. Each frame's time is its work (events, clear, draw, present), timed
// inside LÖVE; the wait for the next frame is not counted, as on Orvane's
// side. (LÖVE's own loop sleeps a millisecond per frame instead.)
const char* const LoveConf = "function love.conf(t) t.window.width = 800 t.window.height = 600 "
                             "t.window.vsync = 0 t.audio = nil t.modules.audio = false t.modules.sound = false end\n";
const char* const LoveMain = R"(
local function draw() %s end
function love.run()
  local times, frames, start = {}, 0, love.timer.getTime()
  return function()
    local t0 = love.timer.getTime()
    love.event.pump()
    for name, a, b, c, d, e, f in love.event.poll() do
      if name == 'quit' then return a or 0 end
      love.handlers[name](a, b, c, d, e, f)
    end
    love.graphics.origin()
    love.graphics.clear(love.graphics.getBackgroundColor())
    draw()
    love.graphics.present()
    local t1 = love.timer.getTime()
    frames = frames + 1
    if frames > %d then times[#times + 1] = (t1 - t0) * 1000 end
    local rest = t0 + %f - love.timer.getTime()
    if rest > 0 then love.timer.sleep(rest) end
    if t1 - start > %f and #times > 0 then
      table.sort(times)
      local _, version, _, device = love.graphics.getRendererInfo()
      io.write(string.format('LOVEFRAMES %%d %%.3f %%.3f %%s\n', #times, times[1],
                             times[math.floor(#times / 2) + 1], (version .. ' ' .. device):gsub('%%s', '_')))
      io.flush()
      return 0
    end
  end
end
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
    main.write(QString::asprintf(LoveMain, c.love, kWarmUpFrames, kFrameMs / 1000.0, kRunMs / 1000.0).toUtf8());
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
        g_love[c.name].push_back(s);
        g_loveRenderer = words.value(4).replace('_', ' ').toStdString();
        state.SetIterationTime(s.median / 1e3);
    }
}

// PixelOut's calls per second against a no-op C function registered the
// same way and called by the same loop: the difference is the binding and
// the pixel. Run as a chunk (as RUN does) with the windows shown.
int noop(lua_State*) { return 0; }

constexpr int kRateCalls = 200000;
constexpr int kRateTurns = 7;
double g_pixelSeconds = 0, g_noopSeconds = 0;

void BM_PixelOutRate(benchmark::State& state)
{
    FormMain->ResetScript();
    RegisterScreenApi(L());
    lua_pushcfunction(L(), noop);                // [noop]
    lua_setfield(L(), LUA_GLOBALSINDEX, "Noop"); // []
    const std::string loop = "for i = 1, " + std::to_string(kRateCalls) + " do ";
    const std::string pixels = loop + "PixelOut(i % 800, i % 600) end";
    const std::string noops = loop + "Noop(i % 800, i % 600) end";
    auto best = [](const std::string& chunk, double& seconds) {
        const double start = monotonicSecondsNow();
        run(chunk);
        const double took = monotonicSecondsNow() - start;
        seconds = seconds > 0 ? std::min(seconds, took) : took;
        pumpFor(20); // the paint, outside the clock
    };
    for (auto _ : state) {
        g_pixelSeconds = g_noopSeconds = 0;
        // Alternating turns; the machine's noise only ever adds time.
        for (int turn = 0; turn < kRateTurns; ++turn) {
            best(noops, g_noopSeconds);
            best(pixels, g_pixelSeconds);
        }
        state.SetIterationTime(g_pixelSeconds);
    }
    state.counters["percent"] = 100 * g_noopSeconds / g_pixelSeconds;
    FormMain->ResetScript();
}

double minOf(const std::vector<Spread>& rounds)
{
    double m = rounds.empty() ? 0 : rounds.front().min;
    for (const Spread& r : rounds)
        m = std::min(m, r.min);
    return m;
}

std::vector<double> mediansOf(const std::vector<Spread>& rounds)
{
    std::vector<double> medians;
    for (const Spread& r : rounds)
        medians.push_back(r.median);
    return medians;
}

void printSummary(bool withLove)
{
    std::printf("\nScreen frames on the X server, GUI thread per frame including the paint; %d rounds of %d ms,"
                " min over all frames and median of the rounds' medians:\n", kRounds, kRunMs);
    if (withLove)
        std::printf("LOVE 11 renderer: %s\n", g_loveRenderer.c_str());
    for (const FrameCase& c : Cases) {
        const std::vector<Spread>& o = g_orvane[c.name];
        if (o.empty())
            continue;
        const Spread medians = spreadOf(mediansOf(o));
        std::printf("%s\n  Orvane  %7.2f / %7.2f ms (round medians %.2f to %.2f; the paint and flush %.2f)\n", c.name,
                    minOf(o), medians.median, medians.min, medians.max, spreadOf(mediansOf(g_paint[c.name])).median);
        if (c.targetMs > 0)
            printFigure("  Orvane median", medians.median, "ms", c.targetMs);
        const std::vector<Spread>& l = g_love[c.name];
        if (!withLove || l.size() != o.size())
            continue;
        const Spread loveMedians = spreadOf(mediansOf(l));
        std::vector<double> ratios;
        for (std::size_t r = 0; r < o.size(); ++r)
            ratios.push_back(o[r].median / l[r].median);
        const Spread ratio = spreadOf(ratios);
        std::printf("  LOVE 11 %7.2f / %7.2f ms (round medians %.2f to %.2f)\n", minOf(l), loveMedians.median,
                    loveMedians.min, loveMedians.max);
        std::printf("  Orvane / LOVE by round: %.2f to %.2f\n", ratio.min, ratio.max);
        printFigure("  Orvane / LOVE, median round (ahead below 1)", ratio.median, "x", 1.0);
    }
    if (g_pixelSeconds > 0) {
        std::printf("\nPixelOut, best of %d alternating chunks of %d calls each:\n", kRateTurns, kRateCalls);
        std::printf("  PixelOut %.1f M calls/s, no-op C function %.1f M calls/s\n", kRateCalls / g_pixelSeconds / 1e6,
                    kRateCalls / g_noopSeconds / 1e6);
        printFigure("  PixelOut / no-op rate", 100 * g_noopSeconds / g_pixelSeconds, "%", 70.0, false);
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
    for (int round = 1; round <= kRounds; ++round) {
        for (const FrameCase& c : Cases) {
            const std::string suffix = std::string(c.name) + "/round:" + std::to_string(round);
            benchmark::RegisterBenchmark(("BM_Orvane/" + suffix).c_str(), BM_OrvaneFrame, c)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            if (withLove)
                benchmark::RegisterBenchmark(("BM_Love/" + suffix).c_str(), BM_LoveFrame, c)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("BM_PixelOutRate", BM_PixelOutRate)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (!withLove)
        std::printf("love is not installed: no LOVE comparison\n");
    benchmark::RunSpecifiedBenchmarks();
    printSummary(withLove);
    benchmark::Shutdown();
    DestroyForms();
    return 0;
}

// Start-up as the user waits for it: from exec to the editor window mapped
// on the X server, against a bare Qt 6 window with one QsciScintilla, in
// alternating runs so that the machine's load falls on both.

#include "DesktopSupport.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Measures how long a program takes from being started until its window appears. A separate X
// connection listens on the root window, so the map is seen from outside and the programs need not
// report it. BM_StartUp times Orvane and the bare window one after the other and adds both results
// to the global vectors, or neither, so equal indexes belong to one pair. main finds both programs
// by paths relative to its own executable, runs the benchmark and then divides pair by pair.
void xcb_aux_sync_free(xcb_connection_t* x);

namespace {

constexpr int kRuns = 10;
constexpr double kTargetRatio = 1.2;

std::string g_orvane, g_bare;
std::vector<double> g_orvaneMs, g_bareMs;

// Milliseconds from starting the program to the first map of a top-level
// window; -1 when none came within 20 s.
double msToFirstMap(const std::string& program, const QString& folder)
{
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    // xcb_connect gives back a connection object even when it fails, so a failed one has to be
    // disconnected before the next try. Twenty tries 50 ms apart give the server about a second.
    for (int retry = 0; retry < 20 && xcb_connection_has_error(x); ++retry) {
        xcb_disconnect(x);
        QThread::msleep(50);
        x = xcb_connect(nullptr, nullptr);
    }
    if (const int error = xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X connection (%d)\n", error);
        xcb_disconnect(x);
        return -1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);
    // The flush only sends the request. Waiting for a reply makes sure the server already reports
    // maps when the program starts; otherwise a quick window could be missed.
    xcb_aux_sync_free(x);

    QProcess process;
    process.setWorkingDirectory(folder);
    // No recovery file of the user's may put a question in the way.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
    process.setProcessEnvironment(environment);
    const double start = monotonicSecondsNow();
    process.start(QString::fromStdString(program), {});
    double mapped = -1;
    while (monotonicSecondsNow() - start < 20 && mapped < 0) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            // The mask drops the top bit, which marks events sent by a client. Override-redirect
            // windows are typically menus and tooltips, so they do not count.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY
                && !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect)
                mapped = monotonicSecondsNow() - start;
            std::free(event);
        }
        // The sleep sets the resolution: a map may be noticed some 0.2 ms late.
        if (mapped < 0)
            QThread::usleep(200);
    }
    if (mapped < 0)
        std::fprintf(stderr, "%s: state %d, exit %d, output %s\n", program.c_str(), int(process.state()),
                     process.exitCode(), process.readAll().constData());
    process.kill();
    // Waited for, so that the dying process does not take time from the next run.
    process.waitForFinished(5000);
    xcb_disconnect(x);
    return mapped < 0 ? -1 : mapped * 1e3;
}

void BM_StartUp(benchmark::State& state)
{
    QTemporaryDir folder; // no main.lua, no files: a plain start
    for (auto _ : state) {
        const double orvane = msToFirstMap(g_orvane, folder.path());
        const double bare = msToFirstMap(g_bare, folder.path());
        if (orvane < 0 || bare < 0) {
            std::fprintf(stderr, "run %zu: orvane %.1f bare %.1f\n", g_orvaneMs.size(), orvane, bare);
            state.SkipWithError("a window was not mapped within 20 s");
            return;
        }
        g_orvaneMs.push_back(orvane);
        g_bareMs.push_back(bare);
        // The benchmark's own table shows Orvane's time alone; the bare window's appears in the
        // summary.
        state.SetIterationTime(orvane / 1e3);
    }
}
BENCHMARK(BM_StartUp)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// xcb_aux_sync without xcb-util: a round trip.
void xcb_aux_sync_free(xcb_connection_t* x)
{
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    g_orvane = QDir(here).filePath(QStringLiteral("../src/orvane")).toStdString();
    g_bare = QDir(here).filePath(QStringLiteral("bare_editor")).toStdString();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::vector<double> ratios;
    // Dividing neighbouring runs keeps a slow spell of the machine out of the ratio: 150 ms
    // against 125 ms gives 1.20.
    for (std::size_t i = 0; i < g_orvaneMs.size(); ++i)
        ratios.push_back(g_orvaneMs[i] / g_bareMs[i]);
    const Spread o = spreadOf(g_orvaneMs), b = spreadOf(g_bareMs), r = spreadOf(ratios);
    std::printf("\nStart-up, exec to the window mapped, %zu alternating runs (min / median):\n", o.count);
    std::printf("Orvane %.1f / %.1f ms, bare Qt + QsciScintilla %.1f / %.1f ms, ratio %.2f / %.2f\n", o.min, o.median,
                b.min, b.median, r.min, r.median);
    printFigure("start-up / bare Qt + QsciScintilla (median of ratios)", r.median, "x", kTargetRatio);
    return 0;
}

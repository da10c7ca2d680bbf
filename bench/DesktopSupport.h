#pragma once
// What the desktop benchmarks share: real X events from xdotool, the end of
// the paint that follows them, GUI-thread idleness, and the summary lines.
// They run on an X server (make bench starts Xvfb) with the windows shown.

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QKeyEvent>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <vector>
#include <random>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Milliseconds on the clock that X event timestamps use: the X server
// stamps events with CLOCK_MONOTONIC in milliseconds, cut to 32 bits.
inline std::uint32_t monotonicMs()
{
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

inline double monotonicSecondsNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sees every event of the application: the key presses that reach a widget
// and the end of the paint (backing-store sync and flush) that follows.
class WatchingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress && event->spontaneous() && !m_keyPending) {
            m_keyStamp = static_cast<QKeyEvent*>(event)->timestamp();
            m_keyArrivedAt = monotonicSecondsNow();
            m_keyPending = true;
            m_sawPaint = false;
            m_popupWasShown = m_watchedPopup && m_watchedPopup->isVisible();
            m_sawPopupPaint = false;
        }
        if (type == QEvent::Paint && m_keyPending && receiver == m_watchedPaint)
            m_sawPaint = true;
        if (type == QEvent::Paint && m_keyPending && receiver == m_watchedPopup)
            m_sawPopupPaint = true;
        // Scintilla's idle work (wrapping) runs from a timer of its own.
        const bool timed = type == QEvent::Timer && m_timeScintilla && receiver->parent()
                           && receiver->parent()->inherits("QsciScintillaQt");
        const double start = timed ? monotonicSecondsNow() : 0;
        const bool handled = QApplication::notify(receiver, event);
        if (timed)
            m_timerSlicesMs.push_back((monotonicSecondsNow() - start) * 1e3);
        // A popup the key brought up counts once it is painted too.
        const bool popupDue = m_watchedPopup && !m_popupWasShown && m_watchedPopup->isVisible() && !m_sawPopupPaint;
        const bool painting = type == QEvent::UpdateRequest || (m_watchedPopup && type == QEvent::Expose);
        if (painting && m_keyPending && m_sawPaint && !popupDue) {
            m_latenciesMs.push_back(double(std::uint32_t(monotonicMs() - std::uint32_t(m_keyStamp))));
            m_handlingMs.push_back((monotonicSecondsNow() - m_keyArrivedAt) * 1e3);
            m_keyPending = false;
        }
        return handled;
    }

    // Scintilla's timer events are timed.
    void timeScintillaTimers() { m_timeScintilla = true; }
    std::vector<double> takeTimerSlices() { return std::exchange(m_timerSlicesMs, {}); }

    // The widget whose paint shows a key.
    void watchPaintOf(QWidget* widget) { m_watchedPaint = widget; }
    // A popup window that a key may show (its painted part): the key ends
    // with its paint as well.
    void watchPopupPaintOf(QWidget* widget) { m_watchedPopup = widget; }
    bool keyPending() const { return m_keyPending; }
    void forgetKey() { m_keyPending = false; }
    std::vector<double> takeLatencies() { return std::exchange(m_latenciesMs, {}); }
    // From the key's arrival in the program to the end of its paint, to
    // the microsecond (the X stamps count whole milliseconds).
    std::vector<double> takeHandlingTimes() { return std::exchange(m_handlingMs, {}); }
    std::size_t latencyCount() const { return m_latenciesMs.size(); }

private:
    bool m_timeScintilla = false;
    std::vector<double> m_timerSlicesMs;
    QObject* m_watchedPaint = nullptr;
    QPointer<QWidget> m_watchedPopup;
    bool m_popupWasShown = false;
    bool m_sawPopupPaint = false;
    ulong m_keyStamp = 0;
    bool m_keyPending = false;
    bool m_sawPaint = false;
    std::vector<double> m_latenciesMs;
    double m_keyArrivedAt = 0;
    std::vector<double> m_handlingMs;
};

inline WatchingApplication* watchingApp() { return static_cast<WatchingApplication*>(QCoreApplication::instance()); }

// Runs the event loop until the condition holds or the time is up, looking
// every pollMs; waiting in the loop, so the thread sleeps as it would.
template <typename Condition>
bool pumpUntil(Condition done, int timeoutMs, int pollMs = 5)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(pollMs);
    loop.exec();
    return done();
}

inline void pumpFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Keys through the X server, as a keyboard gives them (XTEST), from one
// xdotool that lives as long as the benchmark and reads its commands from a
// pipe. Starting a process per key would fork the benchmark each time: the
// fork stalls the GUI thread for milliseconds and leaves every page of a
// large document copy-on-write, so the next edit would pay page faults that
// a user's editor never pays.
class XKeyboard {
public:
    XKeyboard()
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        char name[] = "xdotool", fromStdin[] = "-";
        char* argv[] = {name, fromStdin, nullptr};
        if (posix_spawnp(&m_pid, "xdotool", &actions, nullptr, argv, environ) != 0) {
            std::perror("xdotool");
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_commands = toChild[1];
        m_answers = fromChild[0];
    }
    ~XKeyboard()
    {
        joinSender();
        close(m_commands);
        close(m_answers);
        waitpid(m_pid, nullptr, 0);
    }

    void send(const std::string& command)
    {
        const std::string line = command + "\n";
        if (write(m_commands, line.data(), line.size()) != ssize_t(line.size()))
            std::perror("writing to xdotool");
    }

    // Returns once xdotool has carried out every command sent so far.
    void sync()
    {
        joinSender();
        send("getmouselocation");
        char c = 0;
        while (read(m_answers, &c, 1) == 1 && c != '\n') {
        }
    }

    // Sends the command from another thread after a random delay below
    // spreadMs, so that it reaches the program at any moment of its work, as
    // a person's key does, not just after the loop of the GUI thread has run.
    void sendSoon(const std::string& command, int spreadMs)
    {
        joinSender();
        const int delayUs = std::uniform_int_distribution<int>(0, spreadMs * 1000)(m_random);
        m_sender = std::thread([this, command, delayUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            send(command);
        });
    }

private:
    void joinSender()
    {
        if (m_sender.joinable())
            m_sender.join();
    }

    pid_t m_pid = 0;
    int m_commands = -1;
    int m_answers = -1;
    std::thread m_sender;
    std::mt19937 m_random{20261222};
};

inline void focusWindowOf(XKeyboard& keyboard, QWidget* widget)
{
    widget->window()->activateWindow();
    keyboard.send("windowfocus --sync " + std::to_string(widget->window()->winId()));
    keyboard.sync();
    widget->setFocus();
    pumpFor(100);
}

// Tracks when the GUI thread waits for events and for how long.
class IdleWatch : public QObject {
public:
    IdleWatch()
    {
        auto* dispatcher = QThread::currentThread()->eventDispatcher();
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { m_blockedAt = monotonicSecondsNow(); });
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
            if (m_blockedAt > 0) {
                const double now = monotonicSecondsNow();
                if (now - m_blockedAt >= m_quietSeconds && m_idleSince == 0 && m_blockedAt >= m_from)
                    m_idleSince = m_blockedAt;
                m_blockedAt = 0;
            }
        });
    }

    // From now on, the first wait of at least quietSeconds counts.
    void start(double from, double quietSeconds)
    {
        m_from = from;
        m_quietSeconds = quietSeconds;
        m_idleSince = 0;
    }
    // When the thread began the first long enough wait; 0 while none.
    double idleSince() const { return m_idleSince; }

private:
    double m_blockedAt = 0;
    double m_from = 0;
    double m_quietSeconds = 0.2;
    double m_idleSince = 0;
};

struct Spread {
    double min = 0, median = 0, max = 0, mean = 0;
    std::size_t count = 0;
};

inline Spread spreadOf(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.max = values.back();
    s.median = values[values.size() / 2];
    for (const double value : values)
        s.mean += value / double(values.size());
    s.count = values.size();
    return s;
}

// Whether an assistive technology listens (QT_LINUX_ACCESSIBILITY_ALWAYS_ON
// with an AT-SPI bus, as scripts/run-benches.sh starts them).
inline const char* readerState() { return QAccessible::isActive() ? "with a reader" : "no reader"; }

// One summary line: the figure, its target, and whether it is met.
inline void printFigure(const char* what, double value, const char* unit, double target, bool lowerIsBetter = true)
{
    const bool ok = lowerIsBetter ? value <= target : value >= target;
    std::printf("%-52s %10.2f %-3s target %s %.2f %-3s %s\n", what, value, unit, lowerIsBetter ? "<=" : ">=", target,
                unit, ok ? "ok" : "over");
    std::fflush(stdout);
}

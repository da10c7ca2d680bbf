#pragma once
// Wakes a running script call up from outside: a thread of its own arms a
// one-shot count hook on the running Lua thread when the call has run long,
// the way the standalone interpreter handles an interrupt. Until then the
// state runs with no hook of ours, so short scripts pay nothing.
//
// A hook the script set itself (debug.sethook) is kept: arming remembers it
// and adds a count of one to its mask, and the first thing the watch hook
// does is put it back, so the script's hook sees every event it would have
// seen (only a count hook's counter restarts at each wake).

#include <lua.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class ScriptWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    // What a thread's hook was before the watch armed it.
    struct ScriptHook {
        lua_State* thread = nullptr;
        lua_Hook hook = nullptr;
        int mask = 0;
        int count = 0;
    };

    explicit ScriptWatchdog(lua_Hook hook);
    ~ScriptWatchdog();

    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    // The outermost timed call has started or ended. Ending disarms every
    // thread, so the script's own hooks are back in place.
    void callStarted(Clock::duration firstWake, Clock::duration interval);
    void callEnded();

    // The Lua thread that runs from now on (a host call's thread or a
    // resumed coroutine), and its end. Entries and exits pair up, so only
    // live threads are ever named or armed here.
    void enterThread(lua_State* thread);
    void leaveThread(lua_State* thread);

    // Arms every thread that is running or waits for a coroutine it resumed,
    // so that all of them unwind (the call is being aborted).
    void armAll();
    // Puts the script's own hook back on L and returns it.
    ScriptHook disarm(lua_State* L);

private:
    void run();
    void armLocked(lua_State* L);
    void disarmLocked(lua_State* L, ScriptHook* previous);

    const lua_Hook m_hook;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_running = false;
    std::vector<lua_State*> m_threads; // innermost last: the one that runs
    std::vector<ScriptHook> m_armed;
    Clock::time_point m_due;
    Clock::duration m_interval{};
    std::thread m_thread; // last: starts once the rest is set up
};

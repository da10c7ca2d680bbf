#pragma once
// Wakes a running script call up from outside: a thread of its own sets a
// one-shot count hook on the running Lua thread when the call has run long,
// the way the standalone interpreter handles an interrupt. Until then the
// state runs with no hook at all, so short scripts pay nothing.

#include <lua.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class ScriptWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    explicit ScriptWatchdog(lua_Hook hook);
    ~ScriptWatchdog();

    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    // The outermost call on mainThread has started or ended.
    void callStarted(lua_State* mainThread, Clock::duration firstWake, Clock::duration interval);
    void callEnded();

    // The Lua thread that runs now (a resumed coroutine), or null for the
    // main thread. Entries and exits pair up, exceptions included, so only
    // live threads are ever named here.
    lua_State* enterThread(lua_State* thread);
    void leaveThread(lua_State* previous);

    // Hooks are set under the same lock the watchdog uses.
    void setHook(lua_State* L, lua_Hook hook, int mask, int count);

private:
    void run();

    const lua_Hook m_hook;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_running = false;
    lua_State* m_main = nullptr;
    lua_State* m_current = nullptr;
    Clock::time_point m_due;
    Clock::duration m_interval{};
    std::thread m_thread; // last: starts once the rest is set up
};

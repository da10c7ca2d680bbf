#include "host/ScriptWatchdog.h"

#include <utility>

ScriptWatchdog::ScriptWatchdog(lua_Hook hook) : m_hook(hook), m_thread([this] { run(); }) {}

ScriptWatchdog::~ScriptWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ScriptWatchdog::callStarted(lua_State* mainThread, Clock::duration firstWake, Clock::duration interval)
{
    {
        std::lock_guard lock(m_mutex);
        m_running = true;
        m_main = mainThread;
        m_due = Clock::now() + firstWake;
        m_interval = interval;
    }
    m_wake.notify_all();
}

void ScriptWatchdog::callEnded()
{
    std::lock_guard lock(m_mutex);
    m_running = false;
    if (m_main)
        lua_sethook(m_main, nullptr, 0, 0);
}

lua_State* ScriptWatchdog::enterThread(lua_State* thread)
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_current, thread);
}

void ScriptWatchdog::leaveThread(lua_State* previous)
{
    std::lock_guard lock(m_mutex);
    m_current = previous;
}

void ScriptWatchdog::setHook(lua_State* L, lua_Hook hook, int mask, int count)
{
    std::lock_guard lock(m_mutex);
    lua_sethook(L, hook, mask, count);
}

void ScriptWatchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_running) {
            m_wake.wait(lock);
            continue;
        }
        if (m_wake.wait_until(lock, m_due) == std::cv_status::no_timeout)
            continue; // woken early: look at the new state
        if (!m_running || Clock::now() < m_due)
            continue;
        // Both, since a coroutine may yield back before the hook fires.
        lua_sethook(m_main, m_hook, LUA_MASKCOUNT, 1);
        if (m_current)
            lua_sethook(m_current, m_hook, LUA_MASKCOUNT, 1);
        m_due += m_interval;
    }
}

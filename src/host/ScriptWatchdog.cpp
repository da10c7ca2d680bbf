#include "host/ScriptWatchdog.h"

#include <algorithm>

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

void ScriptWatchdog::callStarted(Clock::duration firstWake, Clock::duration interval)
{
    {
        std::lock_guard lock(m_mutex);
        m_running = true;
        m_due = Clock::now() + firstWake;
        m_interval = interval;
    }
    m_wake.notify_all();
}

void ScriptWatchdog::callEnded()
{
    std::lock_guard lock(m_mutex);
    m_running = false;
    while (!m_armed.empty())
        disarmLocked(m_armed.back().thread, nullptr);
}

void ScriptWatchdog::enterThread(lua_State* thread)
{
    std::lock_guard lock(m_mutex);
    m_threads.push_back(thread);
}

void ScriptWatchdog::leaveThread(lua_State* thread)
{
    std::lock_guard lock(m_mutex);
    // A suspended coroutine keeps no hook of ours; it may never run again.
    disarmLocked(thread, nullptr);
    const auto it = std::find(m_threads.rbegin(), m_threads.rend(), thread);
    if (it != m_threads.rend())
        m_threads.erase(std::next(it).base());
}

void ScriptWatchdog::armAll()
{
    std::lock_guard lock(m_mutex);
    for (lua_State* thread : m_threads)
        armLocked(thread);
}

ScriptWatchdog::ScriptHook ScriptWatchdog::disarm(lua_State* L)
{
    std::lock_guard lock(m_mutex);
    ScriptHook previous;
    disarmLocked(L, &previous);
    return previous;
}

void ScriptWatchdog::armLocked(lua_State* L)
{
    if (lua_gethook(L) == m_hook)
        return; // armed already (or created by an armed thread)
    const ScriptHook previous{L, lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L)};
    m_armed.push_back(previous);
    lua_sethook(L, m_hook, previous.mask | LUA_MASKCOUNT, 1);
}

void ScriptWatchdog::disarmLocked(lua_State* L, ScriptHook* previous)
{
    const auto it = std::find_if(m_armed.begin(), m_armed.end(), [L](const ScriptHook& h) { return h.thread == L; });
    if (it == m_armed.end()) {
        // A coroutine created while its creator was armed inherited the
        // watch hook, and nothing is known of the hook before it.
        if (lua_gethook(L) == m_hook)
            lua_sethook(L, nullptr, 0, 0);
        return;
    }
    // Unless the script has set a hook of its own since.
    if (lua_gethook(L) == m_hook)
        lua_sethook(L, it->hook, it->mask, it->count);
    if (previous)
        *previous = *it;
    m_armed.erase(it);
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
        // Only the innermost thread runs; arming one that waits would show
        // in debug.gethook for as long as it waits.
        if (!m_threads.empty())
            armLocked(m_threads.back());
        m_due = Clock::now() + m_interval;
    }
}

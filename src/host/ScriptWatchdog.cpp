#include "host/ScriptWatchdog.h"

#include "host/HookMask.h"
#include "host/StateRecord.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Whether the kernel can fence every thread of the program from one.
bool registerProcessFence()
{
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

} // namespace

ScriptWatchdog::ScriptWatchdog(lua_Hook hook)
    : m_hook(hook), m_runningThreadFenced(registerProcessFence()), m_thread([this] { run(); })
{
}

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
        m_nextSample = Clock::now() + m_sampleInterval - std::exchange(m_sampleLead, {});
    }
    m_wake.notify_all();
}

void ScriptWatchdog::callEnded()
{
    std::lock_guard lock(m_mutex);
    m_running = false;
    std::vector<lua_State*> armed;
    for (const auto& [thread, record] : m_records) {
        if (record.armed)
            armed.push_back(thread);
    }
    for (lua_State* thread : armed)
        disarmLocked(thread);
}

void ScriptWatchdog::enterThread(lua_State* thread)
{
    std::lock_guard lock(m_mutex);
    m_threads.push_back(thread);
}

void ScriptWatchdog::leaveThread(lua_State* thread)
{
    std::lock_guard lock(m_mutex);
    // A suspended coroutine keeps no wake; it may never run again. A relayed
    // count stays, as the count of a suspended coroutine does.
    disarmLocked(thread);
    const auto it = std::find(m_threads.rbegin(), m_threads.rend(), thread);
    if (it != m_threads.rend())
        m_threads.erase(std::next(it).base());
}

void ScriptWatchdog::armAll()
{
    std::lock_guard lock(m_mutex);
    for (lua_State* thread : m_threads)
        armLocked(thread, true);
}

void ScriptWatchdog::setSampling(bool on, Clock::duration interval)
{
    {
        std::lock_guard lock(m_mutex);
        m_sampling = on;
        m_sampleInterval = interval;
        m_nextSample = Clock::now() + interval;
    }
    m_wake.notify_all();
}

void ScriptWatchdog::setSampleLead(Clock::duration lead)
{
    std::lock_guard lock(m_mutex);
    m_sampleLead = std::min(lead, m_sampleInterval);
}

lua_Hook ScriptWatchdog::hookEvent(lua_State* L, const lua_Debug* ar, bool* sample)
{
    std::lock_guard lock(m_mutex);
    Record* record = recordOf(L);
    if (!record) {
        // Copied from an armed thread outside threadCreated: nothing is
        // known of the hook before it.
        lua_sethook(L, nullptr, 0, 0);
        return nullptr;
    }
    const ScriptHook own = record->own;
    bool due = false;
    bool sampleDue = false;
    if (ar->event == LUA_HOOKCOUNT) {
        if (!record->armed) { // a step of a relayed count
            const int left = record->remaining - record->step;
            due = left <= 0;
            sampleDue = m_sampling;
            relayLocked(L, *record, due ? own.count : left);
        } else {
            // The layer's count may have come due under the wake's.
            due = record->layerCount;
        }
    } else {
        due = (own.mask & HookMaskOf(ar->event)) != 0;
    }
    if (record->armed) {
        sampleDue = record->sample;
        record->armed = false;
        record->sample = false;
        installLocked(L, *record);
    }
    if (sample)
        *sample = sampleDue;
    return due ? own.hook : nullptr;
}

ScriptWatchdog::ScriptHook ScriptWatchdog::scriptHookOf(lua_State* thread)
{
    std::lock_guard lock(m_mutex);
    if (const Record* record = recordOf(thread))
        return record->own;
    if (lua_gethook(thread) == m_hook)
        return {};
    return {lua_gethook(thread), lua_gethookmask(thread), lua_gethookcount(thread)};
}

void ScriptWatchdog::threadCreated(lua_State* creator, lua_State* thread)
{
    std::lock_guard lock(m_mutex);
    m_records.erase(thread); // of a collected thread at the same address
    const Record* record = recordOf(creator);
    if (!record)
        return; // the copy is the creator's own hook
    const ScriptHook own = record->own;
    if (record->layerCount) {
        lua_sethook(thread, own.hook, own.mask, 1); // the layer looks at once
    } else if (own.mask & LUA_MASKCOUNT) {
        Record& relayed = m_records[thread];
        relayed.own = own;
        relayLocked(thread, relayed, own.count);
    } else {
        lua_sethook(thread, own.hook, own.mask, own.count);
    }
}

// Only while the thread has the watch hook: a record left by a thread that
// was collected, or by a state that was closed, names another thread now.
ScriptWatchdog::Record* ScriptWatchdog::recordOf(lua_State* L)
{
    const auto it = m_records.find(L);
    if (it == m_records.end())
        return nullptr;
    if (lua_gethook(L) != m_hook) {
        m_records.erase(it);
        return nullptr;
    }
    return &it->second;
}

void ScriptWatchdog::armLocked(lua_State* L, bool always, bool sample)
{
    Record* record = recordOf(L);
    if (!record) {
        const lua_Hook hook = lua_gethook(L);
        record = &m_records[L];
        // A count that is not relayed is a layer's own.
        if (hook != m_hook) {
            record->own = {hook, lua_gethookmask(L), lua_gethookcount(L)};
            record->layerCount = (record->own.mask & LUA_MASKCOUNT) != 0;
        }
    } else if (!record->armed && (record->own.mask & LUA_MASKCOUNT) && !always) {
        return; // a relayed count looks for itself
    }
    // Also when armed already: the interpreter may have written its own
    // count over ours.
    record->armed = true;
    record->sample = record->sample || sample;
    lua_sethook(L, m_hook, record->own.mask | LUA_MASKCOUNT | (record->sample ? LUA_MASKRET : 0), 1);
}

void ScriptWatchdog::disarmLocked(lua_State* L)
{
    Record* record = recordOf(L);
    if (!record || !record->armed)
        return;
    record->armed = false;
    record->sample = false;
    installLocked(L, *record);
}

// The script's own hook back in place, or its relay.
void ScriptWatchdog::installLocked(lua_State* L, Record& record)
{
    if ((record.own.mask & LUA_MASKCOUNT) && !record.layerCount) {
        relayLocked(L, record, record.own.count);
        return;
    }
    const ScriptHook own = record.own;
    // A layer's count restarted here would run past where it was due: a
    // count of one has the layer look where the thread stands.
    const int count = record.layerCount ? 1 : own.count;
    m_records.erase(L);
    lua_sethook(L, own.hook, own.mask, count);
}

void ScriptWatchdog::relayLocked(lua_State* L, Record& record, int remaining)
{
    record.remaining = remaining;
    record.step = std::min(remaining, m_sampling ? kSampledRelayStep : kRelayStep);
    lua_sethook(L, m_hook, record.own.mask, record.step);
}

// The instructions left before the script's relayed count on L fires: what
// the steps still to come hold and what this one has left. -1 when none is
// relayed or the step's count cannot be read.
int ScriptWatchdog::relayedLeftLocked(lua_State* L)
{
    const Record* record = recordOf(L);
    if (!record || record->armed || record->layerCount || !(record->own.mask & LUA_MASKCOUNT))
        return -1;
    const int live = HookCountLeft(L);
    return live < 0 ? -1 : std::max(1, record->remaining - record->step + live);
}

// relayedLeft: what was left of the script's relayed count before a layer
// set its hook (-1: start it afresh).
void ScriptWatchdog::adoptLocked(lua_State* L, bool layerCount, int relayedLeft)
{
    const auto it = m_records.find(L);
    const bool wasArmed = it != m_records.end() && it->second.armed;
    if (it != m_records.end())
        m_records.erase(it);
    const ScriptHook own{lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L)};
    layerCount = layerCount && (own.mask & LUA_MASKCOUNT);
    if ((own.mask & LUA_MASKCOUNT) && !layerCount) {
        Record& relayed = m_records[L];
        relayed.own = own;
        relayLocked(L, relayed, relayedLeft > 0 && relayedLeft <= own.count ? relayedLeft : own.count);
    } else if (wasArmed) { // the wake stays
        Record& armed = m_records[L];
        armed.own = own;
        armed.armed = true;
        armed.layerCount = layerCount;
        lua_sethook(L, m_hook, own.mask | LUA_MASKCOUNT, 1);
    }
}

void ScriptWatchdog::armingFence() const
{
    if (!m_runningThreadFenced || syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

void ScriptWatchdog::armFromWatchLocked(lua_State* L, bool sample)
{
    m_arming.store(true, std::memory_order_relaxed);
    armingFence();
    // A set without the lock takes a few instructions.
    while (m_setting.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
    armLocked(L, false, sample);
    m_arming.store(false, std::memory_order_release);
}

ScriptWatchdog::Clock::time_point ScriptWatchdog::nextWakeLocked() const
{
    return m_sampling ? std::min(m_due, m_nextSample) : m_due;
}

void ScriptWatchdog::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_running) {
            m_wake.wait(lock);
            continue;
        }
        if (m_wake.wait_until(lock, nextWakeLocked()) == std::cv_status::no_timeout)
            continue; // woken early: look at the new state
        if (!m_running)
            continue;
        if (m_sampling && Clock::now() >= m_nextSample) {
            // As a wake; a relayed count looks at its steps.
            if (!m_threads.empty())
                armFromWatchLocked(m_threads.back(), true);
            m_nextSample = Clock::now() + m_sampleInterval;
        }
        if (Clock::now() < m_due)
            continue;
        // Only the innermost thread runs; arming one that waits would leave
        // a wake on it for as long as it waits.
        if (!m_threads.empty())
            armFromWatchLocked(m_threads.back(), false);
        m_due = Clock::now() + m_interval;
    }
}

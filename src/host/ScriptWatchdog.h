#pragma once
// Wakes a running script call up from outside: a thread of its own arms a
// one-shot count hook on the running Lua thread when the call has run long,
// the way the standalone interpreter handles an interrupt. Until then a state
// without hooks of the script's own runs with no hook of ours, so short
// scripts pay nothing.
//
// The script's own hooks stay exactly as lua5.1 has them:
// - a wake is armed over the script's hook and taken off at its first event,
//   which goes on to the script's hook when it asked for that event. The
//   interpreter writes the hook count at each instruction and can overwrite
//   the wake's, so the wake is set again at every due time until it fires.
// - a count hook of the script's is relayed: the watch hook sits in its place
//   and counts the script's instructions in steps of at most kRelayStep, so
//   the script's events fire after as many instructions as in lua5.1, and
//   each step looks whether the call is due to be woken. The watch thread
//   never touches such a thread, since setting a hook restarts its count.
// - debug.gethook shows the script's hook, never the watch's.
// - a layer over the script's hooks (the debugger) may set a count of its
//   own, never relayed: a wake over it hands the wake's count event to the
//   layer's hook, which looks where the thread stands and sets its count
//   again, and taking a wake off gives it a count of one for that look.
//
// The profiler's samples come the same way: while sampling, the thread that
// runs is armed every sample interval, also for returns, so that a C
// function that runs is seen as it returns; a relayed count looks at least
// every kSampledRelayStep instructions. The hook event then says a sample
// is due. A script without hooks runs with no hook between two samples.

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class ScriptWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    // Instructions between two looks of a relayed count hook: well under a
    // millisecond of Lua code.
    static constexpr int kRelayStep = 100000;
    static constexpr int kSampledRelayStep = 1000;

    // A hook as the script set it.
    struct ScriptHook {
        lua_Hook hook = nullptr;
        int mask = 0;
        int count = 0;
    };

    explicit ScriptWatchdog(lua_Hook hook);
    ~ScriptWatchdog();

    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    // The outermost timed call has started or ended. Ending takes every wake
    // off, so the script's own hooks are back in place.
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

    // The watch hook has run on L for the event: a wake comes off, a relayed
    // count goes on. Returns the script's hook when it is due this event;
    // sample, when given, says whether the sampler should look.
    lua_Hook hookEvent(lua_State* L, const lua_Debug* ar, bool* sample = nullptr);

    // While on, timed calls are armed every interval for a sample.
    void setSampling(bool on, Clock::duration interval);
    // The next timed call has run this much of an interval already (in
    // calls before it, each shorter than one): its first sample comes early.
    void setSampleLead(Clock::duration lead);

    // Who sets a hook: the script, which starts its count afresh; or a
    // layer over the script's hook, under which a relayed count of the
    // script's goes on where it was; or a layer with a count of its own.
    enum class Setter { Script, Layer, LayerCount };

    // The script sets a hook on thread: set is the library's own function,
    // run with the watch held off; what it set is then taken over. A Lua
    // error out of set leaves the lock on its way; a finaliser that set runs
    // through the collector may set hooks too, hence a recursive lock.
    template <class Set>
    void scriptSetsHook(lua_State* thread, Set set, Setter setter = Setter::Script)
    {
        std::lock_guard lock(m_mutex);
        const int left = setter == Setter::Script ? -1 : relayedLeftLocked(thread);
        set();
        adoptLocked(thread, setter == Setter::LayerCount, left);
    }

    // A layer over the script's hooks sets one of its own on thread, as
    // often as at every call: set never raises an error nor runs Lua. While
    // the watch is not arming and keeps nothing for thread, no lock is
    // taken (the two flags below stand for it).
    template <class Set>
    void layerSetsHook(lua_State* thread, Set set, bool layerCount)
    {
        {
            const SettingScope setting(*this);
            if (!m_arming.load(std::memory_order_acquire)
                && (m_records.empty() || m_records.find(thread) == m_records.end())) {
                set();
                if (layerCount || !(lua_gethookmask(thread) & LUA_MASKCOUNT))
                    return;
            }
        }
        scriptSetsHook(thread, set, layerCount ? Setter::LayerCount : Setter::Layer);
    }

    // What the script sees of thread's hook.
    ScriptHook scriptHookOf(lua_State* thread);

    // thread was just made by creator (lua_newthread copies the creator's
    // hook): it gets the creator's own hook, not the watch's.
    void threadCreated(lua_State* creator, lua_State* thread);

private:
    // A thread that has the watch hook in place of the script's own.
    struct Record {
        ScriptHook own;
        bool armed = false; // a wake: a count of one
        bool sample = false; // the wake asks for a sample
        int remaining = 0;  // relayed: the script's count left at this step's start
        int step = 0;       // relayed: the count of this step
        bool layerCount = false; // armed over a layer's own count
    };

    void run();
    Record* recordOf(lua_State* L);
    void armLocked(lua_State* L, bool always, bool sample = false);
    Clock::time_point nextWakeLocked() const;
    void disarmLocked(lua_State* L);
    void installLocked(lua_State* L, Record& record);
    void relayLocked(lua_State* L, Record& record, int remaining);
    int relayedLeftLocked(lua_State* L);
    void adoptLocked(lua_State* L, bool layerCount, int relayedLeft);

    // The watch thread arms only with m_arming up and no set without the
    // lock running; such a set runs only with m_arming down. Each side
    // raises its flag, then fences, then reads the other's, so one of the
    // two always sees the other. The fence of the sets, at every call, is
    // only the compiler's where the watch's fence reaches into the running
    // thread (membarrier); else both are full fences.
    struct SettingScope {
        explicit SettingScope(ScriptWatchdog& watch) : m_watch(watch)
        {
            // Only the thread that runs Lua writes it.
            m_watch.m_setting.store(m_watch.m_setting.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            m_watch.settingFence();
        }
        ~SettingScope()
        {
            m_watch.m_setting.store(m_watch.m_setting.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        }
        SettingScope(const SettingScope&) = delete;
        SettingScope& operator=(const SettingScope&) = delete;
        ScriptWatchdog& m_watch;
    };

    void settingFence() const
    {
        if (m_runningThreadFenced)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    void armingFence() const;
    void armFromWatchLocked(lua_State* L, bool sample);

    const lua_Hook m_hook;
    const bool m_runningThreadFenced;
    std::atomic<bool> m_arming{false};
    std::atomic<int> m_setting{0};
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_wake;
    bool m_quit = false;
    bool m_running = false;
    std::vector<lua_State*> m_threads; // innermost last: the one that runs
    std::unordered_map<lua_State*, Record> m_records;
    Clock::time_point m_due;
    Clock::duration m_interval{};
    bool m_sampling = false;
    Clock::duration m_sampleInterval{};
    Clock::duration m_sampleLead{};
    Clock::time_point m_nextSample;
    std::thread m_thread; // last: starts once the rest is set up
};

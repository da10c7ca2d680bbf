#include "profiler/GameProfiler.h"

#include "console/FormConsole.h"
#include "profiler/ScriptSampler.h"
#include "screen/FormScreen.h"
#include "shared/Forms.h"

#include <utility>

GameProfiler::GameProfiler(QByteArray textSource) : m_textSource(std::move(textSource)) {}

GameProfiler::~GameProfiler()
{
    if (!running())
        return;
    if (m_screen)
        m_screen->SetEventListener(nullptr);
    // At program end the state may be gone already; its hooks go with it.
    ScriptSampler::Stop(FormConsole ? FormConsole->m_pLua : nullptr);
}

void GameProfiler::start(TFormScreen* screen)
{
    if (running() || !screen)
        return;
    m_data = std::make_unique<ProfileData>(m_textSource);
    m_frames = std::make_unique<FrameRecords>(m_textSource);
    m_depth = 0;
    m_failedCalls = 0;
    m_stoppedCalls = 0;
    m_clock.start();
    m_screen = screen;
    screen->SetEventListener(this);
    ScriptSampler::Start(FormConsole->m_pLua, this);
    ScriptSampler::Pause();
}

GameProfile GameProfiler::stop()
{
    GameProfile profile;
    if (!running())
        return profile;
    if (m_screen)
        m_screen->SetEventListener(nullptr);
    ScriptSampler::Stop(FormConsole->m_pLua);
    m_frames->finish();
    ProfileEnd end = ProfileEnd::Completed;
    if (m_stoppedCalls > 0)
        end = ProfileEnd::Stopped;
    else if (m_failedCalls > 0)
        end = ProfileEnd::Failed;
    profile.report = m_data->report(end);
    profile.ticks = m_frames->ticks();
    profile.ticksSeen = m_frames->ticksSeen();
    profile.failedCalls = m_failedCalls;
    profile.stoppedCalls = m_stoppedCalls;
    m_data.reset();
    m_frames.reset();
    return profile;
}

void GameProfiler::eventCallStarted(Call call, const char* name)
{
    if (!running() || m_depth++ > 0)
        return;
    m_callName = name;
    const long long at = now();
    if (call == Call::Tick)
        m_frames->tickStarted(at);
    m_frames->callStarted(at);
    // The state is read anew: a reset may have put a fresh one in place.
    ScriptSampler::Resume(FormConsole->m_pLua);
}

void GameProfiler::eventCallEnded(Call, CallOutcome outcome)
{
    if (!running() || m_depth <= 0)
        return;
    if (outcome == CallOutcome::Failed)
        ++m_failedCalls;
    else if (outcome == CallOutcome::Aborted)
        ++m_stoppedCalls;
    if (--m_depth > 0)
        return;
    ScriptSampler::Pause();
    m_frames->callEnded(now());
}

void GameProfiler::paintStarted()
{
    if (running() && m_depth == 0)
        m_frames->paintStarted(now());
}

void GameProfiler::paintEnded()
{
    if (running() && m_depth == 0)
        m_frames->paintEnded(now());
}

void GameProfiler::addSample(const std::vector<ProfileFrame>& stack, int weight)
{
    // The host's C function that called the event function is no function
    // of the game's; the event function itself is known by the global it
    // was called by, which Lua does not know for a call from C.
    m_stack = stack;
    while (!m_stack.empty() && m_stack.back().cFunction)
        m_stack.pop_back();
    if (!m_stack.empty() && m_stack.back().name.isEmpty() && !m_stack.back().chunk)
        m_stack.back().name = m_callName;
    m_data->addSample(m_stack, weight);
    m_frames->addSample(m_stack, weight);
}

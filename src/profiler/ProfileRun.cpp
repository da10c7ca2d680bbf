#include "profiler/ProfileRun.h"

#include "host/ScriptCall.h"
#include "host/ScriptState.h"
#include "profiler/ScriptSampler.h"

const char* const kProfiledChunkName = "line";

ProfileReport ProfileChunk(lua_State* L, const char* text, std::size_t length)
{
    ProfileData data{QByteArray(kProfiledChunkName)};
    ScriptSampler::Start(L, &data);
    const CallOutcome outcome = RunChunk(L, text, length);
    ScriptSampler::Stop(L);
    ProfileEnd end = ProfileEnd::Completed;
    if (outcome == CallOutcome::Failed)
        end = ProfileEnd::Failed;
    else if (outcome == CallOutcome::Aborted)
        end = LastAbortReason() == AbortReason::Stopped ? ProfileEnd::Stopped : ProfileEnd::Failed;
    return data.report(end);
}

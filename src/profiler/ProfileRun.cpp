/*
 * Compiles the text, runs it under the sampler and turns the call's outcome into the report's end.
 * Without a state or after a failed compile the report has no samples and is too short.
 */
#include "profiler/ProfileRun.h"

#include "host/ScriptCall.h"
#include "host/ScriptLoad.h"
#include "host/ScriptState.h"
#include "profiler/ScriptSampler.h"

const char* const kProfiledChunkName = "line";

ProfileReport ProfileChunk(lua_State* L, const char* text, std::size_t length)
{
    ProfileData data{QByteArray(kProfiledChunkName)};
    if (!L) {
        RunChunk(L, text, length); // reports that there is no state
        return data.report(ProfileEnd::Failed);
    }
    // As RunChunk, with the compiling left out of the samples.
    if (LoadTextBuffer(L, text, length, kProfiledChunkName) != 0) {
        ReportScriptError(L);
        return data.report(ProfileEnd::Failed);
    }
    // The sampler holds a plain pointer to data, a local, so Stop must come before this function
    // returns.
    ScriptSampler::Start(L, &data);
    const CallOutcome outcome = HostCall(L, 0);
    ScriptSampler::Stop(L);
    ProfileEnd end = ProfileEnd::Completed;
    if (outcome == CallOutcome::Failed)
        end = ProfileEnd::Failed;
    else if (outcome == CallOutcome::Aborted)
        end = LastAbortReason() == AbortReason::Stopped ? ProfileEnd::Stopped : ProfileEnd::Failed;
    return data.report(end);
}

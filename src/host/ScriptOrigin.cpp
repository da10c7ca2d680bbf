#include "host/ScriptOrigin.h"

#include <utility>

namespace {
// One GUI thread runs every call, so this is plain program state.
ScriptOrigin g_origin = ScriptOrigin::None;
} // namespace

ScriptOriginScope::ScriptOriginScope(ScriptOrigin origin) : m_previous(std::exchange(g_origin, origin)) {}

ScriptOriginScope::~ScriptOriginScope() { g_origin = m_previous; }

ScriptOrigin CurrentScriptOrigin() { return g_origin; }

#include "host/ScriptMemory.h"

#include <lua.hpp>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr size_t kMaxCap = size_t(4) << 30;
constexpr int kOwnMappingSize = 256 * 1024;

size_t computeDefaultCap();

const size_t g_defaultCap = computeDefaultCap();
std::atomic<size_t> g_cap{0}; // 0: the default
// Set and called on the thread that runs the scripts.
ScriptFreeListener g_freeListener = nullptr;

struct StateMemory {
    size_t inUse = 0;
    bool failNextGrowth = false;
};

void* cappedAlloc(void* ud, void* ptr, size_t oldSize, size_t newSize)
{
    auto* memory = static_cast<StateMemory*>(ud);
    if (newSize == 0) {
        if (g_freeListener && ptr)
            g_freeListener(ptr);
        std::free(ptr);
        memory->inUse -= oldSize;
        return nullptr;
    }
    // Only growth is refused: Lua takes it that shrinking never fails.
    if (newSize > oldSize) {
        if (std::exchange(memory->failNextGrowth, false))
            return nullptr;
        const size_t cap = ScriptMemoryCap();
        if (newSize - oldSize > cap - std::min(memory->inUse, cap))
            return nullptr;
    }
    void* block = std::realloc(ptr, newSize);
    if (!block)
        return nullptr;
    memory->inUse = memory->inUse - oldSize + newSize;
    return block;
}

// As the standard state's: an error outside any protected call.
int panic(lua_State* L)
{
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

} // namespace

size_t DefaultScriptMemoryCap() { return g_defaultCap; }

namespace {

size_t computeDefaultCap()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return kMaxCap;
    const unsigned long long half = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize) / 2;
    return static_cast<size_t>(std::min<unsigned long long>(half, kMaxCap));
}

} // namespace

size_t ScriptMemoryCap()
{
    const size_t cap = g_cap.load(std::memory_order_relaxed);
    return cap ? cap : g_defaultCap;
}

void SetScriptMemoryCap(size_t bytes) { g_cap.store(bytes, std::memory_order_relaxed); }

lua_State* NewCappedState()
{
    // Blocks this large get mappings of their own, so that a collection
    // gives a script's big strings back to the system. Left to itself, glibc
    // raises this threshold after the first such block is freed and keeps
    // the later ones in a heap that rarely shrinks.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingSize);
    auto* memory = new (std::nothrow) StateMemory;
    if (!memory)
        return nullptr;
    lua_State* L = lua_newstate(cappedAlloc, memory);
    if (!L) {
        delete memory;
        return nullptr;
    }
    lua_atpanic(L, panic);
    return L;
}

void CloseCappedState(lua_State* L)
{
    if (!L)
        return;
    void* memory = nullptr;
    lua_getallocf(L, &memory);
    lua_close(L);
    delete static_cast<StateMemory*>(memory);
}

void SetScriptFreeListener(ScriptFreeListener listener) { g_freeListener = listener; }

bool FreesAreHeard(lua_State* L) { return L && lua_getallocf(L, nullptr) == cappedAlloc; }

void FailNextGrowth(lua_State* L)
{
    void* memory = nullptr;
    lua_getallocf(L, &memory);
    static_cast<StateMemory*>(memory)->failNextGrowth = true;
}

size_t ScriptMemoryInUse(lua_State* L)
{
    void* memory = nullptr;
    lua_getallocf(L, &memory);
    return static_cast<StateMemory*>(memory)->inUse;
}

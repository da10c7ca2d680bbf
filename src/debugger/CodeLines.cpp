/*
 * Finds the lines of a Lua text that hold code. The text is compiled in a throwaway state and
 * dumped to a string, which is then walked prototype by prototype to gather the line of each
 * instruction. CodeLinesOf returns these sorted and without duplicates, the order CodeLineFrom
 * needs for its binary search. A text that doesn't compile gives an empty list.
 */
#include "debugger/CodeLines.h"

#include <lua.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Reads the line information of every function prototype in a precompiled
// chunk (lua_dump's format of Lua 5.1), whose sizes its header gives.
class DumpReader {
public:
    explicit DumpReader(const std::string& bytes) : m_bytes(bytes) {}

    // False when the dump is cut short or malformed; lines may then hold part of the answer, so
    // the caller clears it.
    bool read(std::vector<int>& lines)
    {
        if (m_bytes.size() < kHeaderSize)
            return false;
        m_intSize = static_cast<unsigned char>(m_bytes[7]);
        m_sizeTSize = static_cast<unsigned char>(m_bytes[8]);
        m_instructionSize = static_cast<unsigned char>(m_bytes[9]);
        m_numberSize = static_cast<unsigned char>(m_bytes[10]);
        m_at = kHeaderSize;
        return function(lines) && m_ok;
    }

private:
    static constexpr std::size_t kHeaderSize = 12;
    static constexpr int kTypeNil = 0;
    static constexpr int kTypeBoolean = 1;
    static constexpr int kTypeNumber = 3;
    static constexpr int kTypeString = 4;

    // m_at never passes the end, so the subtraction can't wrap, while m_at + n could for a huge n.
    // Once m_ok is false nothing moves any more.
    void skip(std::size_t n)
    {
        if (!m_ok || n > m_bytes.size() - m_at) {
            m_ok = false;
            return;
        }
        m_at += n;
    }

    // Little- or big-endian as written; this machine wrote it.
    unsigned long long unsignedOf(std::size_t size)
    {
        unsigned long long value = 0;
        if (!m_ok || size > sizeof value || size > m_bytes.size() - m_at) {
            m_ok = false;
            return 0;
        }
        std::memcpy(&value, m_bytes.data() + m_at, size);
        m_at += size;
        return value;
    }

    // Widens a signed value of the dump's int size: with 4 bytes, 0xFFFFFFFF has bit 31 set, so
    // the upper 32 bits are filled and it reads as -1.
    long long integer()
    {
        const unsigned long long raw = unsignedOf(m_intSize);
        if (m_intSize < sizeof raw && (raw >> (8 * m_intSize - 1)) & 1)
            return static_cast<long long>(raw | (~0ULL << (8 * m_intSize)));
        return static_cast<long long>(raw);
    }

    // Gives 0 after any failure, so the loops that depend on it end at once.
    std::size_t count()
    {
        const long long n = integer();
        if (n < 0) {
            m_ok = false;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }

    // The length comes first and counts the closing zero; an absent string is a length of 0 with
    // nothing after it.
    void string() { skip(static_cast<std::size_t>(unsignedOf(m_sizeTSize))); }

    // Fields have no markers, so each must be passed over in exactly this order to reach the next.
    bool function(std::vector<int>& lines)
    {
        string();       // source
        integer();      // linedefined
        integer();      // lastlinedefined
        skip(4);        // upvalues, parameters, vararg flag, stack size
        skip(count() * m_instructionSize);
        const std::size_t constants = count();
        for (std::size_t i = 0; i < constants && m_ok; ++i) {
            switch (static_cast<int>(unsignedOf(1))) {
            case kTypeNil: break;
            case kTypeBoolean: skip(1); break;
            case kTypeNumber: skip(m_numberSize); break;
            case kTypeString: string(); break;
            default: m_ok = false;
            }
        }
        const std::size_t functions = count();
        // The nested result can be ignored, since a failure stays in m_ok. Inner functions add
        // their lines before the outer one's, so lines comes out unsorted.
        for (std::size_t i = 0; i < functions && m_ok; ++i)
            function(lines);
        const std::size_t lineInfo = count();
        for (std::size_t i = 0; i < lineInfo && m_ok; ++i)
            lines.push_back(static_cast<int>(integer()));
        const std::size_t locals = count();
        for (std::size_t i = 0; i < locals && m_ok; ++i) {
            string();
            integer();
            integer();
        }
        const std::size_t upvalues = count();
        for (std::size_t i = 0; i < upvalues && m_ok; ++i)
            string();
        return m_ok;
    }

    const std::string& m_bytes;
    std::size_t m_at = 0;
    std::size_t m_intSize = 4;
    std::size_t m_sizeTSize = 8;
    std::size_t m_instructionSize = 4;
    std::size_t m_numberSize = 8;
    bool m_ok = true;
};

// Called by lua_dump once per piece; 0 tells it to go on.
int appendDump(lua_State*, const void* data, std::size_t size, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(data), size);
    return 0;
}

} // namespace

std::vector<int> CodeLinesOf(const char* text, std::size_t length)
{
    std::vector<int> lines;
    lua_State* L = luaL_newstate();
    if (!L)
        return lines;
    std::string dump;
    // Compiled only, never run; the name is the one every chunk has.
    if (luaL_loadbuffer(L, text, length, "line") == 0 && lua_dump(L, appendDump, &dump) == 0) {
        if (!DumpReader(dump).read(lines))
            lines.clear();
    }
    lua_close(L);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

int CodeLineFrom(const std::vector<int>& codeLines, int line)
{
    const auto it = std::lower_bound(codeLines.begin(), codeLines.end(), line);
    return it == codeLines.end() ? 0 : *it;
}

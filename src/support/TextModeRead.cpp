#include "support/TextModeRead.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace {

size_t TranslateReadScalar(const char* in, size_t len, char* out, bool& stopped, CrWatch& crs)
{
    char* w = out;
    for (size_t i = 0; i < len; ++i) {
        const char c = in[i];
        if (c == 26) {
            stopped = true;
            break;
        }
        crs.lone |= crs.open && c != '\r' && c != '\n';
        crs.open = c == '\r';
        *w = c;
        w += c != '\r';
    }
    return static_cast<size_t>(w - out);
}

#if defined(__x86_64__) || defined(__i386__)
// Shuffles for packing 16 bytes without their CRs: per 8-bit CR mask, the one that
// packs the other bytes of an 8-byte half; per count k, the one that moves the
// packed upper half down behind k bytes of the lower.
struct CompactTables {
    alignas(16) unsigned char pack[256][8];
    alignas(16) unsigned char join[9][16];
    alignas(16) signed char lowMask[24];
    constexpr CompactTables() : pack(), join(), lowMask()
    {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int b = 0; b < 8; ++b)
                if (!(m & (1 << b)))
                    pack[m][k++] = static_cast<unsigned char>(b);
            for (; k < 8; ++k)
                pack[m][k] = 0x80;
        }
        for (int k = 0; k <= 8; ++k)
            for (int j = 0; j < 16; ++j)
                join[k][j] = j >= k && j - k < 8 ? static_cast<unsigned char>(j - k + 8) : 0x80;
        for (int j = 0; j < 8; ++j)
            lowMask[j] = -1;
    }
};
constexpr CompactTables kCompact;

// The same 16 bytes at a time without branches on the data, so irregular line
// lengths cost nothing extra; one full store per chunk keeps the write stream
// dense. A chunk holding a Ctrl-Z goes to the scalar loop.
__attribute__((target("ssse3,popcnt")))
size_t TranslateReadSsse3(const char* in, size_t len, char* out, bool& stopped, CrWatch& watch)
{
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i notLast = _mm_set_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    // Bytes set where a CR is followed by a byte other than CR or LF; kept in
    // vectors, so the watch adds no work to the loop's scalar side.
    __m128i lone = _mm_setzero_si128();
    // The last chunk's CRs, of which byte 15 meets the next chunk's byte 0.
    __m128i lastCrs = watch.open ? _mm_set_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) : _mm_setzero_si128();
    const __m128i ctrlZ = _mm_set1_epi8(26);
    const __m128i upperHalf = _mm_set_epi8(8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    char* w = out;
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, ctrlZ)))
            break;
        const __m128i crBytes = _mm_cmpeq_epi8(v, cr);
        const __m128i ends = _mm_or_si128(crBytes, _mm_cmpeq_epi8(v, lf));
        lone = _mm_or_si128(lone, _mm_and_si128(_mm_andnot_si128(_mm_srli_si128(ends, 1), crBytes), notLast));
        lone = _mm_or_si128(lone, _mm_andnot_si128(ends, _mm_srli_si128(lastCrs, 15)));
        lastCrs = crBytes;
        const unsigned crs = unsigned(_mm_movemask_epi8(crBytes));
        const unsigned lo = crs & 0xFF;
        const unsigned hi = crs >> 8;
        const __m128i pick = _mm_add_epi8(upperHalf,
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.pack[lo])),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.pack[hi]))));
        const __m128i halves = _mm_shuffle_epi8(v, pick);
        const int keptLo = 8 - __builtin_popcount(lo);
        const __m128i lower = _mm_and_si128(halves,
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompact.lowMask + 8 - keptLo)));
        const __m128i upper = _mm_shuffle_epi8(halves,
            _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.join[keptLo])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_or_si128(lower, upper));
        w += 16 - __builtin_popcount(crs);
    }
    watch.lone = watch.lone || _mm_movemask_epi8(lone) != 0;
    watch.open = (_mm_movemask_epi8(lastCrs) & 0x8000) != 0;
    const size_t done = static_cast<size_t>(w - out);
    return done + TranslateReadScalar(in + i, len - i, w, stopped, watch);
}

// Asked once, when the program loads: the processor does not change. The
// init makes the answer safe before the run-time's own constructors ran.
bool hasSsse3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}
const bool kHasSsse3 = hasSsse3();
#endif

} // namespace

size_t TranslateRead(const char* in, size_t len, char* out, bool& stopped, CrWatch& crs)
{
#if defined(__x86_64__) || defined(__i386__)
    if (kHasSsse3)
        return TranslateReadSsse3(in, len, out, stopped, crs);
#endif
    return TranslateReadScalar(in, len, out, stopped, crs);
}

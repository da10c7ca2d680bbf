// ReadAll and Write of a 20 MB script against plain buffered C stdio moving the
// same bytes. A summary at the end prints each ratio; the budget is 3x.
#include <benchmark/benchmark.h>

#include <optional>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/OrvaneFile.h"
#include "support/OrvaneString.h"

namespace {

// Compares OrvaneFile with plain stdio on the same script of exactly 20 MiB. main builds the
// fixture, which holds the script both in memory and on disk, and the benchmarks take their paths
// and bytes from it. While the library prints its table, RatioReporter keeps the seconds of each
// benchmark by function name, and main then sets pairs of them against each other. Throughput is
// counted in bytes on disk throughout, so the figures can be compared although the text handed to
// Write is shorter.
constexpr size_t kFileBytes = 20u << 20;

// Owns a temporary folder and the files in it. A copy would delete them a second time, which is
// why main constructs it in place in the optional.
struct Fixture {
    std::string dir;
    std::string diskPath;  // CR LF lines, read by both readers
    std::string outPath;   // rewritten by both writers
    std::vector<char> diskBytes;  // what the file holds
    std::string text;  // the same after the read rules: LF lines

    Fixture()
    {
        const char* base = std::getenv("ORVANE_BENCH_DIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bench_file.XXXXXX";
        // mkdtemp writes the final name over the six X's, so it needs a writable buffer with a
        // terminating zero.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = buf.data();
        diskPath = dir + "/in.lua";
        outPath = dir + "/out.lua";

        // Lines of 38 chars + CR LF; the content varies so nothing compresses or dedups.
        unsigned x = 12345;
        diskBytes.reserve(kFileBytes);
        text.reserve(kFileBytes);
        // A line takes 40 bytes on disk and 39 in text. 524,288 lines fill the 20,971,520 bytes
        // exactly and leave 20,447,232 in text.
        while (diskBytes.size() + 40 <= kFileBytes) {
            for (int i = 0; i < 38; ++i) {
                // The fixed seed gives the same bytes in every run, and unsigned overflow simply
                // wraps. The upper bits are used because the low bits of such a generator repeat
                // after a short period.
                x = x * 1103515245u + 12345u;
                // The result lies between '!' (remainder 0) and '~' (remainder 93), so no CR, LF
                // or zero byte can turn up inside a line.
                const char c = static_cast<char>(' ' + 1 + (x >> 16) % 94);
                diskBytes.push_back(c);
                text.push_back(c);
            }
            diskBytes.push_back('\r');
            diskBytes.push_back('\n');
            text.push_back('\n');
        }
        FILE* f = std::fopen(diskPath.c_str(), "wb");
        // fclose is checked too, since a buffered write may fail only when it is flushed there.
        if (!f || std::fwrite(diskBytes.data(), 1, diskBytes.size(), f) != diskBytes.size()
            || std::fclose(f) != 0) {
            std::perror("writing the input file");
            std::exit(1);
        }
    }

    ~Fixture()
    {
        // The files go first because rmdir removes only an empty folder. out.lua is missing when
        // no write benchmark ran; that error is ignored.
        std::remove(diskPath.c_str());
        std::remove(outPath.c_str());
        rmdir(dir.c_str());
    }
};

// Made once in main, before any benchmark runs.
std::optional<Fixture> g_fixture;

// Dereferences without a check, so it may be used only after main has filled g_fixture.
Fixture& fixture() { return *g_fixture; }

void BM_ReadAll(benchmark::State& state)
{
    Fixture& fx = fixture();
    for (auto _ : state) {
        OrvaneFile f;
        if (!f.OpenRead(fx.diskPath.c_str())) {
            state.SkipWithError("OpenRead failed");
            break;
        }
        // A new string in each iteration makes the allocation part of the time, as the new[] is in
        // BM_StdioRead.
        OrvaneString s;
        const int n = f.ReadAll(s);
        f.Close();
        // The expected count is that of the LF text, so a reader that kept the CRs would fail
        // here.
        if (n != static_cast<int>(fx.text.size())) {
            state.SkipWithError("ReadAll returned the wrong count");
            break;
        }
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fx.diskBytes.size()));
}

void BM_StdioRead(benchmark::State& state)
{
    Fixture& fx = fixture();
    for (auto _ : state) {
        FILE* f = std::fopen(fx.diskPath.c_str(), "rb");
        if (!f) {
            state.SkipWithError("fopen failed");
            break;
        }
        struct stat st {};
        fstat(fileno(f), &st);
        // One byte more for the terminating zero, so the result is a C string like the one ReadAll
        // delivers. The CRs stay in: this baseline does no translation.
        char* buf = new char[static_cast<size_t>(st.st_size) + 1];
        const size_t got = std::fread(buf, 1, static_cast<size_t>(st.st_size), f);
        buf[got] = '\0';
        std::fclose(f);
        benchmark::DoNotOptimize(buf);
        delete[] buf;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fx.diskBytes.size()));
}

// Write includes Close: flush, fsync, rename over the target.
void BM_Write(benchmark::State& state)
{
    Fixture& fx = fixture();
    // Built outside the loop, so only the writing is timed. Taking it from a C string loses
    // nothing, as text contains no zero byte.
    const OrvaneString s(fx.text.c_str());
    for (auto _ : state) {
        OrvaneFile f;
        if (!f.OpenWrite(fx.outPath.c_str()) || f.Write(s) != s.Length() || !f.Close()) {
            state.SkipWithError("safe save failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fx.diskBytes.size()));
}

// The same without the Close, to tell translation and write calls from the sync.
void BM_WriteWithoutClose(benchmark::State& state)
{
    Fixture& fx = fixture();
    const OrvaneString s(fx.text.c_str());
    for (auto _ : state) {
        OrvaneFile f;
        if (!f.OpenWrite(fx.outPath.c_str()) || f.Write(s) != s.Length()) {
            state.SkipWithError("write failed");
            break;
        }
        state.PauseTiming();
        // The file is still closed in each iteration, but off the clock.
        f.Close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fx.diskBytes.size()));
}

void StdioWrite(benchmark::State& state, bool sync)
{
    Fixture& fx = fixture();
    for (auto _ : state) {
        FILE* f = std::fopen(fx.outPath.c_str(), "wb");
        if (!f) {
            state.SkipWithError("fopen failed");
            break;
        }
        // These bytes already have CR LF ends, so the baseline has nothing to translate.
        bool ok = std::fwrite(fx.diskBytes.data(), 1, fx.diskBytes.size(), f) == fx.diskBytes.size();
        // fflush has to come first: fsync reaches only what has left the stdio buffer.
        if (sync)
            ok = ok && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
        // fclose stands before the && so that the file is closed even after a failed write.
        ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            state.SkipWithError("stdio write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fx.diskBytes.size()));
}

void BM_StdioWriteSynced(benchmark::State& state) { StdioWrite(state, true); }
void BM_StdioWrite(benchmark::State& state) { StdioWrite(state, false); }

// Wall time, since the wait in fsync uses hardly any CPU. The benchmarks run in this order, which
// puts most of them right next to their baseline.
BENCHMARK(BM_StdioRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdioWriteSynced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdioWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteWithoutClose)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the seconds per iteration of each benchmark (the median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A run without iterations would divide by zero below.
            if (run.error_occurred || run.iterations == 0)
                continue;
            // The bare function name, without suffixes such as /real_time, so that PrintRatio can
            // look it up.
            const std::string name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            // Once a median is stored, a single run may not replace it. Without repetitions there
            // is no median and the plain run stays.
            if (!median && m_fromMedian[name])
                continue;
            // The accumulated time covers all iterations: 0.84 s over 60 of them is 14 ms each.
            m_seconds[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            m_fromMedian[name] = median;
        }
    }

    // 'budgeted' ratios are held to 3x; the others only show where the time goes.
    void PrintRatio(const char* what, const char* name, const char* baseline, bool budgeted) const
    {
        const auto a = m_seconds.find(name);
        // If a filter left out either benchmark, the line is dropped without a message.
        const auto b = m_seconds.find(baseline);
        if (a == m_seconds.end() || b == m_seconds.end() || b->second <= 0)
            return;
        const double ratio = a->second / b->second;
        // Exactly 3.0 still counts as within: 45 ms against 15 ms passes.
        const char* verdict = !budgeted ? "(for comparison)" : ratio <= 3.0 ? "within 3x" : "OVER 3x";
        std::printf("%-38s %8.2f ms vs %8.2f ms  ratio %5.2fx  %s\n", what, a->second * 1e3,
            b->second * 1e3, ratio, verdict);
    }

private:
    std::map<std::string, double> m_seconds;
    std::map<std::string, bool> m_fromMedian;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Made after the arguments are checked, so a mistyped option ends the program before 20 MiB
    // are written.
    g_fixture.emplace();
    RatioReporter reporter;
    // Passing the reporter replaces the default console output, which is why ReportRuns calls the
    // base class.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios against plain buffered stdio (budget 3x):\n");
    reporter.PrintRatio("ReadAll / fread", "BM_ReadAll", "BM_StdioRead", true);
    reporter.PrintRatio("Write+Close / fwrite+fflush+fsync", "BM_Write", "BM_StdioWriteSynced", true);
    reporter.PrintRatio("Write+Close / fwrite, no fsync", "BM_Write", "BM_StdioWrite", false);
    reporter.PrintRatio("Write without Close / fwrite, no fsync", "BM_WriteWithoutClose",
        "BM_StdioWrite", false);
    benchmark::Shutdown();
    return 0;
}

// Finding in a 100,000-line script: a plain text and an expression that
// only the last line holds, searched from the top, as the find bar does.
// Targets: plain at most 50 ms, expression at most 200 ms. Also the
// completion list for a start that every line holds.

#include "BenchSupport.h"

#include "editor/CodeEditor.h"
#include "editor/Completion.h"
#include "editor/TextSearch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Builds one large script in an editor, times three searches and one completion list over it, and
// prints the averages. The benchmarks share g_editor, which main fills before the first of them
// runs and which they leave unchanged but for the caret. Each one leaves its mean seconds in
// measuredSeconds under a short name, and printLine picks them up by that same name after the
// runs.
constexpr int kLines = 100000;

std::unique_ptr<CodeEditor> g_editor;

void makeEditor()
{
    QByteArray text;
    // The modulus keeps the number within six digits, so all these lines have the same length: i =
    // 1 gives "local a000001 = 007919 * k + 1" and a tail of multi-byte UTF-8.
    for (int i = 0; i < kLines - 1; ++i)
        text += QString::asprintf("local a%06d = %06d * k + 1 -- \xec\x95\x88\xeb\x85\x95\n", i, (i * 7919) % 1000000)
                    .toUtf8();
    // Follows kLines - 1 generated lines, so its zero-based number is 99,999, which findFromTop
    // checks for.
    text += "print(\"the last line\")\n";
    g_editor = std::make_unique<CodeEditor>();
    g_editor->setTextBytes(text.constData());
}

void findFromTop(benchmark::State& state, const SearchRequest& request, const char* name)
{
    TextSearch search(g_editor.get());
    double total = 0;
    for (auto _ : state) {
        // Back to the top outside the timed part, since the previous round moved on to the match.
        g_editor->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
        Stopwatch watch;
        const std::optional<TextMatch> match = search.findNext(request);
        total += watch.seconds();
        if (!match || g_editor->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, match->start) != kLines - 1)
            state.SkipWithError("the last line was not found");
    }
    // The library may call this function several times with growing iteration counts; the
    // assignment keeps the last call's mean.
    measuredSeconds()[name] = total / double(state.iterations());
}

void BM_FindPlain(benchmark::State& state)
{
    findFromTop(state, SearchRequest{"the last line", false, false, false}, "plain");
}
BENCHMARK(BM_FindPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindRegex(benchmark::State& state)
{
    findFromTop(state, SearchRequest{"print\\(\"[a-z ]+\"\\)", true, false, true}, "regex");
}
BENCHMARK(BM_FindRegex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindWholeWordMatchCase(benchmark::State& state)
{
    findFromTop(state, SearchRequest{"last", true, true, false}, "whole word");
}
BENCHMARK(BM_FindWholeWordMatchCase)->Unit(benchmark::kMillisecond)->UseRealTime();

// The completion list for a start that most lines of the text share.
void BM_CompletionList(benchmark::State& state)
{
    // A view, not a copy: the editor's text must stay unchanged while the loop reads it.
    const QByteArrayView text(g_editor->textBytes(), g_editor->textLength());
    double total = 0;
    for (auto _ : state) {
        Stopwatch watch;
        const QList<QByteArray> names = Completion::candidates("loc", text, -1);
        total += watch.seconds();
        if (!names.contains("local"))
            state.SkipWithError("no local in the list");
    }
    measuredSeconds()["completion"] = total / double(state.iterations());
}
BENCHMARK(BM_CompletionList)->Unit(benchmark::kMillisecond)->UseRealTime();

void printLine(const char* label, const char* name, double targetMs)
{
    auto& s = measuredSeconds();
    // A benchmark left out by a filter has no entry, and s[name] would add a zero one.
    if (!s.count(name))
        return;
    if (targetMs > 0)
        std::printf("%-34s %8.1f ms (target <= %.0f ms)\n", label, s[name] * 1e3, targetMs);
    else
        std::printf("%-34s %8.1f ms\n", label, s[name] * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    useOffscreenByDefault();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    makeEditor();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nFind in %d lines, from the top to the last line:\n", kLines);
    printLine("plain text, any case", "plain", 50);
    printLine("expression", "regex", 200);
    printLine("whole word, match case", "whole word", 0);
    printLine("completion list for \"loc\"", "completion", 0);
    benchmark::Shutdown();
    // The editor is a widget in a global, so it must go before app does at the end of main.
    g_editor.reset();
    return 0;
}

/*
 * Adds up weighted stack samples by line and by function, and turns the counts into percentages
 * when asked. Each sample goes to at most one line, to the self count of its innermost function
 * and to the total of each function on its stack. So self shares add up to 100 %, while totals
 * overlap and may add up to more. Reporting changes no counts and can be repeated between samples.
 */
#include "profiler/ProfileData.h"

#include <algorithm>

ProfileData::ProfileData(QByteArray textSource)
    : m_textSource(std::move(textSource))
{
}

QByteArray ProfileFunctionName(const ProfileFrame& frame)
{
    if (!frame.name.isEmpty())
        return frame.name;
    if (frame.chunk)
        return QByteArrayLiteral("main chunk");
    if (frame.cFunction)
        return QByteArrayLiteral("C function");
    return QByteArrayLiteral("function at line ") + QByteArray::number(frame.lineDefined);
}

ProfileData::FunctionCounts& ProfileData::countsOf(const ProfileFrame& frame)
{
    // A chunk's main function is defined at line 0; it is shown at line 1.
    FunctionCounts& counts = m_functions[{frame.source, frame.chunk ? 1 : frame.lineDefined}];
    // Lua knows a name only from the call: the first one seen is kept.
    if (counts.name.isEmpty() || (!counts.named && !frame.name.isEmpty())) {
        counts.name = ProfileFunctionName(frame);
        counts.named = !frame.name.isEmpty();
        counts.shortSource = frame.shortSource;
    }
    return counts;
}

void ProfileData::addSample(const std::vector<ProfileFrame>& stack, int weight)
{
    if (stack.empty() || weight <= 0)
        return;
    m_samples += weight;
    // The line of the editor's text that is running, or that called what
    // runs outside it (a C function, a library chunk).
    for (const ProfileFrame& frame : stack) {
        if (frame.source == m_textSource && !frame.cFunction && frame.line > 0) {
            m_lines[frame.line] += weight;
            break;
        }
    }
    // A stack of f, f, main with weight 3 adds 3 to the self samples of f, and 3 to the totals of
    // both f and main.
    countsOf(stack.front()).selfSamples += weight;
    m_seen.clear();
    for (const ProfileFrame& frame : stack) {
        // Must be built as in countsOf, chunk line included, or one function could count twice.
        const FunctionKey key{frame.source, frame.chunk ? 1 : frame.lineDefined};
        if (std::find(m_seen.begin(), m_seen.end(), key) != m_seen.end())
            continue; // a recursion counts once
        m_seen.push_back(key);
        countsOf(frame).totalSamples += weight;
    }
}

ProfileReport ProfileData::report(ProfileEnd end) const
{
    ProfileReport report;
    report.samples = m_samples;
    report.end = end;
    report.tooShort = m_samples < kMinSamples;
    // Also keeps the division below from a count of 0.
    if (report.tooShort)
        return report;
    const double percent = 100.0 / m_samples;
    for (const auto& [line, samples] : m_lines)
        report.lines.push_back({line, samples, samples * percent});
    report.functions = functionShares();
    return report;
}

std::vector<FunctionShare> ProfileData::functionShares() const
{
    std::vector<FunctionShare> functions;
    if (m_samples <= 0)
        return functions;
    const double percent = 100.0 / m_samples;
    for (const auto& [key, counts] : m_functions) {
        FunctionShare row;
        row.name = counts.name;
        row.source = counts.shortSource;
        row.line = key.second;
        row.inText = key.first == m_textSource;
        row.selfSamples = counts.selfSamples;
        row.totalSamples = counts.totalSamples;
        row.selfShare = counts.selfSamples * percent;
        row.totalShare = counts.totalSamples * percent;
        functions.push_back(row);
    }
    // Rows equal in both counts keep the map's order, by source and then line, so the same samples
    // give the same list.
    std::stable_sort(functions.begin(), functions.end(), [](const FunctionShare& a, const FunctionShare& b) {
        return a.selfSamples != b.selfSamples ? a.selfSamples > b.selfSamples : a.totalSamples > b.totalSamples;
    });
    return functions;
}

int ProfileReport::hottestLineSamples() const
{
    int most = 0;
    for (const LineShare& line : lines)
        most = std::max(most, line.samples);
    return most;
}

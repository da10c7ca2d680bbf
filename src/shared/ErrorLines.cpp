#include "shared/ErrorLines.h"

#include "shared/OutputPane.h"

namespace {
// Marks a line state as an origin, so that the state a cleared pane leaves
// on its first line is not taken for one.
constexpr int kOriginMark = 0x100;
constexpr int kOriginBits = 0xFF;
constexpr QByteArrayView kChunkPrefix = "[string \"line\"]:";
} // namespace

void AppendErrorLine(OutputPane* pane, QByteArrayView text, ScriptOrigin origin)
{
    pane->appendLine(text, OutputPane::Red);
    // Where it begins once it is in: older lines may give way as it comes.
    const int first = pane->lastMessageLine();
    pane->SendScintilla(QsciScintillaBase::SCI_SETLINESTATE, static_cast<unsigned long>(first),
                        long(kOriginMark | static_cast<int>(origin)));
    if (const ScriptTraceback* traceback = ReportedErrorTraceback()) {
        ScriptTraceback kept = *traceback;
        kept.origin = origin;
        pane->keepTraceback(std::move(kept));
    }
}

std::optional<ScriptOrigin> ErrorLineOrigin(OutputPane* pane, int line)
{
    if (line < 0 || line >= pane->paneLineCount() || pane->lineStyle(line) != OutputPane::Red)
        return std::nullopt;
    const long state = pane->SendScintilla(QsciScintillaBase::SCI_GETLINESTATE, static_cast<unsigned long>(line));
    if (!(state & kOriginMark))
        return std::nullopt;
    return static_cast<ScriptOrigin>(state & kOriginBits);
}

std::optional<long> ErrorLineNumber(QByteArrayView message)
{
    if (!message.startsWith(kChunkPrefix))
        return std::nullopt;
    const QByteArrayView rest = message.sliced(kChunkPrefix.size());
    qsizetype digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    // Lua prints an int, so more digits than that can't be a line.
    if (digits == 0 || digits > 9 || digits >= rest.size() || rest[digits] != ':')
        return std::nullopt;
    const long line = rest.first(digits).toLong();
    return line > 0 ? std::optional<long>(line) : std::nullopt;
}

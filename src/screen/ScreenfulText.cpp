#include "screen/ScreenfulText.h"

namespace {

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The length of the line's first bytes that fit, ending at a character's end.
qsizetype fittingLength(QByteArrayView line)
{
    if (line.size() <= ScreenfulText::MaxLineBytes)
        return line.size();
    qsizetype length = ScreenfulText::MaxLineBytes;
    while (length > 0 && isContinuationByte(line[length]))
        --length;
    return length;
}

} // namespace

QByteArray ElideToScreenful(const QByteArray& text)
{
    QByteArray shown;
    qsizetype start = 0;
    for (int line = 0; line < ScreenfulText::MaxLines; ++line) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArrayView whole(text.constData() + start, end - start);
        const qsizetype kept = fittingLength(whole);
        if (line > 0)
            shown.append('\n');
        shown.append(whole.first(kept));
        if (kept < whole.size())
            shown.append(ScreenfulText::Ellipsis);
        if (end == text.size())
            return shown;
        start = end + 1;
    }
    // Ends with the line break of the last line kept: nothing is left out.
    if (start == text.size())
        return shown.append('\n');
    shown.append('\n');
    shown.append(ScreenfulText::Ellipsis);
    return shown;
}

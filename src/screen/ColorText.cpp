#include "screen/ColorText.h"

namespace {

constexpr qsizetype ColorTextLength = 8;

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ColorParse ColorFromText(const QByteArray& text)
{
    ColorParse result;
    if (text.size() != ColorTextLength)
        return result;

    // The value is read as the integer text 0x00BBGGRR, so the error names
    // that text rather than what the script wrote.
    QByteArray reordered("0x00");
    reordered += text.mid(6, 2);
    reordered += text.mid(4, 2);
    reordered += text.mid(2, 2);

    ColorRef value = 0;
    for (qsizetype i = 2; i < reordered.size(); ++i) {
        const int digit = hexDigitValue(reordered[i]);
        if (digit < 0) {
            result.status = ColorParse::Invalid;
            result.error = "'" + reordered + "' is not a valid integer value";
            return result;
        }
        value = (value << 4) | ColorRef(digit);
    }
    result.status = ColorParse::Ok;
    result.color = value;
    return result;
}

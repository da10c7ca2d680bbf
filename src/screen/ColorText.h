#pragma once
// Colours as scripts see them: 24-bit COLORREF values (0x00BBGGRR) and the
// eight-character colour texts that scripts pass in.

#include <QByteArray>
#include <QColor>
#include <QRgb>
#include <QtGlobal>

using ColorRef = quint32;

namespace Colors {
constexpr ColorRef Black = 0x000000;
constexpr ColorRef White = 0xFFFFFF;
constexpr ColorRef Red = 0x0000FF;
constexpr ColorRef Green = 0x00FF00;
constexpr ColorRef Blue = 0xFF0000;
// The top byte carries no colour.
constexpr ColorRef RgbMask = 0xFFFFFF;
} // namespace Colors

constexpr ColorRef colorRefFromRgb(int r, int g, int b)
{
    return ColorRef(r & 0xFF) | (ColorRef(g & 0xFF) << 8) | (ColorRef(b & 0xFF) << 16);
}
constexpr int colorRefRed(ColorRef c) { return int(c & 0xFF); }
constexpr int colorRefGreen(ColorRef c) { return int((c >> 8) & 0xFF); }
constexpr int colorRefBlue(ColorRef c) { return int((c >> 16) & 0xFF); }

// Opaque pixel value of QImage::Format_RGB32 / ARGB32 (0xAARRGGBB).
constexpr QRgb colorRefToQRgb(ColorRef c)
{
    return 0xFF000000u | (QRgb(colorRefRed(c)) << 16) | (QRgb(colorRefGreen(c)) << 8)
        | QRgb(colorRefBlue(c));
}
constexpr ColorRef colorRefFromQRgb(QRgb p)
{
    return colorRefFromRgb(int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF));
}

inline QColor colorRefToQColor(ColorRef c)
{
    return QColor(colorRefRed(c), colorRefGreen(c), colorRefBlue(c));
}

struct ColorParse {
    enum Status { Ignored, Ok, Invalid };
    Status status = Ignored;
    ColorRef color = Colors::Black;
    QByteArray error; // set for Invalid, without a closing full stop
};

// "xxRRGGBB" → 0x00BBGGRR. Texts that are not exactly 8 bytes are Ignored;
// the first two characters are never examined.
ColorParse ColorFromText(const QByteArray& text);

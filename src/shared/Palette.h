#pragma once
// The named colours and faces of the windows.

#include <QColor>

namespace Palette {
inline const QColor Black(0, 0, 0);
inline const QColor Blue(0, 0, 255);
inline const QColor Red(255, 0, 0);
inline const QColor Green(0, 128, 0);
inline const QColor Navy(0, 0, 128);
inline const QColor Silver(192, 192, 192);
inline const QColor Cream(255, 251, 240);
inline const QColor White(255, 255, 255);
inline const QColor Yellow(255, 255, 0);
} // namespace Palette

namespace Faces {
// Stands in for the Korean face of the layout: it covers Hangul, and unlike
// the proportional Nanum faces it draws U+005C as a backslash, not a Won sign;
// monospaced, so l, I and 1 stay apart in code.
inline constexpr const char* Korean = "NanumGothicCoding";
inline constexpr const char* Buttons = "Tahoma";
inline constexpr int PanePixels = 12;
inline constexpr int InputPixels = 13;
} // namespace Faces

#pragma once
// What a message box can show of a text: at most a screenful.

#include <QByteArray>

namespace ScreenfulText {
// A box lays out and wraps its whole text before it is shown, which takes
// minutes for megabytes; these bound it to about one 768-pixel screen.
inline constexpr int MaxLines = 30;
inline constexpr int MaxLineBytes = 100;
// Marks a cut line, and stands for the lines left out as a last line.
inline constexpr const char* Ellipsis = "\xE2\x80\xA6";
} // namespace ScreenfulText

// The text's first MaxLines lines, each cut to MaxLineBytes bytes (never
// inside a UTF-8 sequence) and marked where it was cut or lines were left
// out. A text within the bounds comes back unchanged. Reads no more of the
// text than it keeps, beyond the search for each kept line's end.
QByteArray ElideToScreenful(const QByteArray& text);

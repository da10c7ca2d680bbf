#pragma once
// Window titles shown exactly as the program gives them.

#include <QString>

class QWidget;

// Qt reads "[*]" in a title as the place of its modified mark and drops it;
// doubled, it stands for itself.
QString LiteralTitle(const QString& title);

// Sets the title shown in the window's title bar to exactly this text:
// "[*]" shown as it is, and an empty title left empty.
void SetExactTitle(QWidget* window, const QString& title);

// Qt's X11 window gets the application's name in place of an empty title
// whenever the native window is made; call this once it has been, to empty
// the name again. Does nothing elsewhere or for a non-empty title.
void KeepEmptyTitleEmpty(QWidget* window);

#pragma once
// The stays-on-top level of the program's own windows.

class QWidget;

// Puts a window on the topmost level or takes it off, in place: a shown
// window stays shown and keeps its place, where QWidget::setWindowFlag
// would hide it and make its native window anew.
void SetStaysOnTop(QWidget* window, bool on);

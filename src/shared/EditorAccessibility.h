#pragma once
// Accessibility of the Scintilla controls (editor and output panes).
//
// Qt creates interfaces also while no assistive technology listens (any
// name change or focus event does), so until one does, these controls get
// a plain interface; when one starts, they get the full one of
// shared/ScintillaAccessible.h, which gives the caret and the text.
// QScintilla's own is never made: it counts the characters from the start
// of the text to the caret after every paint.

class QsciScintillaBase;

namespace EditorAccessibility {
// Called from each control's constructor; the first call installs the
// interface factory and the activation watch.
void watch(QsciScintillaBase* control);
} // namespace EditorAccessibility

#pragma once
// Accessibility of the Scintilla controls (editor and output panes).
//
// QScintilla's own accessible interface, once it exists, counts the
// characters from the start of the text to the caret after every paint, so
// typing deep in a long script or printing into a long transcript costs
// time in proportion to the caret's depth. Qt creates interfaces also while
// no assistive technology listens (any name change or focus event does), so
// until one does, these controls get a plain interface; when one starts,
// they get QScintilla's full one, which gives the caret and the text.

class QsciScintillaBase;

namespace EditorAccessibility {
// Called from each control's constructor; the first call installs the
// interface factory and the activation watch.
void watch(QsciScintillaBase* control);
} // namespace EditorAccessibility

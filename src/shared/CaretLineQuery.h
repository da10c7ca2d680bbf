#pragma once
// What a Scintilla control tells an input method (Korean input) about the
// text around the caret: the caret's line, in Qt's units. Scintilla's own
// answer is the whole paragraph, which for code or a transcript without
// blank lines is the whole text, converted at every move of the caret.

#include <QVariant>

#include <optional>

class QsciScintillaBase;

// The answer to the queries about the text around the caret; nullopt for
// the others, which Scintilla answers cheaply itself.
std::optional<QVariant> caretLineQuery(QsciScintillaBase* control, Qt::InputMethodQuery query);

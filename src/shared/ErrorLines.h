#pragma once
// Red lines of the output panes remember the origin of the call that failed.
// The origin is kept beside the pane's text, in Scintilla's state of the
// line, so the text and the output message stay exactly as they are.

#include "host/ScriptOrigin.h"

#include <QByteArrayView>

#include <optional>

class OutputPane;

// Appends an error message as a red line (or lines) that names its origin.
void AppendErrorLine(OutputPane* pane, QByteArrayView text, ScriptOrigin origin);

// The origin of a red line that begins an error message; none for other lines.
std::optional<ScriptOrigin> ErrorLineOrigin(OutputPane* pane, int line);

// The line that Lua's position prefix of the chunk "line" names
// ([string "line"]:N:), counted from 1.
std::optional<long> ErrorLineNumber(QByteArrayView message);

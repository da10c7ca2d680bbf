#pragma once
// The names the editor completes, with the call tips of the functions: the
// screen functions, the callbacks, Lua 5.1's keywords and standard library.
// docs/scripting.md lists the screen functions and callbacks with the same
// arguments; a test holds the two together.

#include <QByteArrayView>
#include <QList>

struct ScriptWord {
    const char* name; // as typed: "TextOut", "string.format", "end"
    const char* tip;  // the call with its arguments; null for no call tip
};

namespace ScriptWords {
QList<ScriptWord> screenFunctions();
QList<ScriptWord> callbacks();
QList<ScriptWord> keywords();
QList<ScriptWord> standardLibrary();

// All of the above.
const QList<ScriptWord>& all();
// The call tip for a name, or null.
const char* tipFor(QByteArrayView name);
} // namespace ScriptWords

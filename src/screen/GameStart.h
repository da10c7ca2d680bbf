#pragma once
// Game Start: runs ./main.lua from the current directory on the screen
// window, then calls its main. The caller has reset the state.

#include <QString>

void RunGameStart();

// The file the last Game Start ran, as a canonical path; empty before the
// first one that found its file.
QString GameScriptFile();

// What the status bar says after a Game Start from an editor that holds
// the given file: a note when it is the game's ./main.lua with changes
// that are not saved, since the game runs the file as saved; else empty.
QString GameStartNote(const QString& editorFile, bool modified);

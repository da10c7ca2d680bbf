#pragma once
// Game Start: runs ./main.lua from the current directory on the screen
// window, then calls its main. The caller has reset the state.

#include <QString>

void RunGameStart();

// The file the last Game Start ran, as a canonical path; empty before the
// first one that found its file.
QString GameScriptFile();

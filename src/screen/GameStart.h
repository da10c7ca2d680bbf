#pragma once
// Game Start: runs ./main.lua from the current directory on the screen
// window, then calls its main. The caller has reset the state.

void RunGameStart();

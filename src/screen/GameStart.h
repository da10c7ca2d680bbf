#pragma once
// Game Start: runs ./main.lua on the screen window, then its main.

void RunGameStart();

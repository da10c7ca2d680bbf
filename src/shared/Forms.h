#pragma once
// The three windows, single instances from start-up to program end.

class TFormMain;
class TFormConsole;
class TFormScreen;

extern TFormMain* FormMain;
extern TFormConsole* FormConsole;
extern TFormScreen* FormScreen;

// Creates the windows in their start-up order: editor, console, screen.
void CreateForms();
// Destroys them; the console's destruction closes the Lua state.
void DestroyForms();

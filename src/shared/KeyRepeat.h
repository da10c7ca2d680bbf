#pragma once
// Held keys on X11.

// Asks the X server to send a held key's repeats as presses alone, with one
// release when the key really goes up. Qt otherwise tells a repeat's
// release from the real one by looking ahead for the next press, a guess
// that fails under load. False where there is no X server (offscreen,
// Wayland) or the server refuses.
bool UseDetectableAutoRepeat();

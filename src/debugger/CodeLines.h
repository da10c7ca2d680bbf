#pragma once
// The lines of a text that hold code: those on which Lua's line hook can
// fire, in every function of the chunk. A breakpoint on any other line is
// taken by the next line that holds code.

#include <cstddef>
#include <vector>

// Sorted, from 1; empty when the text does not compile.
std::vector<int> CodeLinesOf(const char* text, std::size_t length);

// The first line at or after line that holds code, or 0 when none does.
int CodeLineFrom(const std::vector<int>& codeLines, int line);

#pragma once
// The editor's margins and markers, in one place so that the error jump, the
// debugger and the profiler never take each other's numbers.

namespace EditorMarks {

constexpr int kNumberMargin = 0;
constexpr int kSymbolMargin = 1; // the error marker, breakpoints, the paused arrow
constexpr int kHeatMargin = 2;

constexpr int kErrorMarker = 1;
constexpr int kBreakpointMarker = 2;
constexpr int kPausedArrowMarker = 3;
constexpr int kPausedLineMarker = 4;
constexpr int kFirstHeatMarker = 10; // one per level of heat from here

} // namespace EditorMarks

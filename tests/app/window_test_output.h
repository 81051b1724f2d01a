// Which output the window tests put the windows on; light, for the test
// programs' main too.
#pragma once

#include <QString>
#include <QStringList>

namespace kst::test {

// The output the X11 windows of a run draw their pictures on, chosen by
// $KESTRUNE_TEST_WINDOW_OUTPUT: unset or "view", the window's own drawing
// (the program's default); "sdl", SDL's drawing into the panel's X window
// (--sdl-video), so the same tests check the window on both outputs. Any
// other value is refused by the test program (window_test_main.cpp).
enum class TTestOutput { View, Sdl, Unknown };
TTestOutput TestOutput();

// Arguments (a program's name first) with --sdl-video added where the run
// asks for SDL's drawing and the window runs on Platform "xcb": the only one
// where SDL can draw into the panel (elsewhere the program refuses it).
QStringList WithTestOutput(const QStringList& arguments, const QString& platform);

}  // namespace kst::test

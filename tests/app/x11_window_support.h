// Helpers of the window tests on an X server: a window playing a fixture in
// its panel, what the screen shows of the panel, and the X tools (xdotool,
// xprop, xwininfo) run to their end while Qt's events keep running.
#pragma once

#include <chrono>
#include <memory>

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include "window_test_support.h"

namespace kst::test {

// A shown window playing File (a fixture's name) in its panel, past its
// first second; Rest: the window's options (--sdl-video).
std::unique_ptr<TTestWindow> PlayInPanel(const char* file, const QStringList& rest = {});

// What the screen shows of the panel (the part of it on the screen), in
// device pixels.
QImage PanelShot(TTestWindow& w);

// The bars picture of the usual fixtures, scaled to the whole image: below
// the moving square, bar i of 8 is white, yellow, cyan, green, magenta,
// red, blue, black.
bool ShowsBars(const QImage& image);

// Share of the pixels in Area (default: all) that are not black.
double Lit(const QImage& image, QRect area = {});

// Runs Program to its end (or Timeout) with Qt's events running, so the
// window answers the X server meanwhile; its standard output.
QString RunTool(const QString& program, const QStringList& arguments,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kst::test

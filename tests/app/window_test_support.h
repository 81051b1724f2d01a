// Helpers of the window tests: a window whose dialogs and message boxes are
// answered by the test, and waits that keep Qt's event loop running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QImage>
#include <QStringList>

#include "app/player_form.h"
#include "window_test_output.h"

namespace kst::test {

class TTestWindow : public TfrmPlayer {
 public:
  // With --sdl-video in Arguments, EmbedInPanel false: the engine opens a
  // window of its own (SDL's dummy driver refuses foreign windows). Without
  // it the window draws the pictures itself and EmbedInPanel changes nothing.
  // On X11 a run on SDL's drawing (TestOutput) adds --sdl-video and embeds
  // in the panel, as the program does.
  TTestWindow(const QStringList& arguments, bool embedInPanel);

  QStringList Errors;      // what ShowError would have shown
  QString CaptureFile;     // what the picture save dialog answers
  QString SubtitleFile;    // what the subtitle file dialog answers
  int CaptureDialogs = 0;  // how often it was shown
  std::int64_t LastPositionUs = -1;  // the component's last reported position
  int OpenResults = 0;               // open results the window has been served
  bool LastOpenResult = false;

 protected:
  TWindowHandle HostHandle(QWidget* renderControl) override;
  void ShowError(const QString& message) override { Errors << message; }
  QString ChooseSubtitleFile() override { return SubtitleFile; }
  QString ChooseCaptureFile() override {
    ++CaptureDialogs;
    return CaptureFile;
  }

 private:
  bool embed_;
};

// Tests of shown windows whose engine draws into a window of SDL's own;
// skipped without a QApplication.
class TWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::unique_ptr<TTestWindow> MakeWindow(const QStringList& rest = {});
  static QString Fixture(const char* name);
};

// Arguments as a program gets them: the program's name first.
QStringList Args(const QStringList& rest = {});

// Runs Qt's events until Condition holds or Timeout passes; returns Condition.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Opens File through the window (OpenIntoPanel, which returns before the
// file is open) and waits for the result: true when the file opened.
bool OpenAndWait(TTestWindow& w, const QString& file, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs Qt's events for a while.
void Pump(std::chrono::milliseconds time);

// Index of the first log line equal to Text at or after From, or -1.
int LogIndex(const QStringList& lines, const QString& text, int from = 0);

}  // namespace kst::test

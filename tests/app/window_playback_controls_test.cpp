// The Playback keys pressed as a person presses them: real key events through
// the X server (xdotool), each checked by what it changed in the component,
// the window's menu and settings, and the note it shows over the picture.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/on_screen_note.h"
#include "app/player_settings.h"
#include "app/track_bar.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::RunTool;
using test::TTestWindow;
using test::WaitFor;

class WindowPlaybackControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no X display";
  }

  // A window playing the 20 s, 25 fps clip, with the keyboard focus (set
  // by the X server itself: no window manager is needed for that).
  static std::unique_ptr<TTestWindow> Play() {
    auto w = test::PlayInPanel("window_seek.mp4");
    RunTool("xdotool", {"windowfocus", "--sync", QString::number(w->winId())});
    EXPECT_TRUE(WaitFor([&] { return w->isActiveWindow(); }, 5s));
    return w;
  }

  static void Keys(const QStringList& keys) { RunTool("xdotool", QStringList{"key", "--delay", "50"} + keys); }

  static bool Noted(TTestWindow& w, const QString& text) {
    return w.OnScreenNote->isVisible() && w.OnScreenNote->text() == text;
  }

  // The seek bar's value of a time, as the marks are drawn.
  static int BarValue(TTestWindow& w, std::int64_t us) {
    return static_cast<int>(w.TrackBar1->maximum() * us / w.Duration());
  }
};

TEST_F(WindowPlaybackControlsTest, SpeedAndDelayKeysChangeTheSettingAndSayIt) {
  auto w = Play();
  const auto speed = [](double x) {
    return [x](TTestWindow& w) {
      // The Speed menu marks the speed, and only it.
      for (QAction* item : w.SpeedItems)
        if (item->isChecked() != (item->data().toDouble() == x)) return false;
      return w.Player().Speed() == x;
    };
  };
  struct TCase {
    QStringList Keys;
    QString Note;
    std::function<bool(TTestWindow&)> Holds;
  } const cases[] = {
      {{"plus"}, "Speed: 1.25x", speed(1.25)},
      {{"plus", "plus"}, "Speed: 2x", speed(2)},
      {{"KP_Add"}, "Speed: 3x", speed(3)},
      {{"plus", "plus"}, "Speed: 4x", speed(4)},  // the fastest stays
      {{"KP_Subtract"}, "Speed: 3x", speed(3)},
      {{"minus", "minus", "minus", "minus", "minus", "minus", "minus", "minus"}, "Speed: 0.25x", speed(0.25)},
      {{"equal"}, "Speed: 1x", speed(1)},
      {{"minus"}, "Speed: 0.75x", speed(0.75)},
      {{"BackSpace"}, "Speed: 1x", speed(1)},
      // The delays are remembered for the next run.
      {{"k", "k", "j"}, "Audio delay: 100 ms",
       [](TTestWindow& w) { return w.Player().AudioDelay() == 100 && w.Settings().AudioDelay() == 100; }},
      {{"j", "j", "j"}, "Audio delay: -200 ms",
       [](TTestWindow& w) { return w.Player().AudioDelay() == -200 && w.Settings().AudioDelay() == -200; }},
      {{"bracketleft"}, "Subtitle delay: -100 ms",
       [](TTestWindow& w) { return w.Player().SubtitleDelay() == -100 && w.Settings().SubtitleDelay() == -100; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keys.join(' ').toStdString());
    Keys(c.Keys);
    EXPECT_TRUE(WaitFor([&] { return c.Holds(*w) && Noted(*w, c.Note); }, 3s))
        << "speed " << w->Player().Speed() << ", audio delay " << w->Player().AudioDelay() << ", note "
        << w->OnScreenNote->text().toStdString();
  }
  // Logged as well, as the window logs other changes.
  EXPECT_TRUE(w->LogLines().contains("Audio delay: -200 ms"));

  // The settings are this program's: the next window starts without delays.
  w->ChangeAudioDelay(0);
  w->ChangeSubtitleDelay(0);
  w->Player().Stop(true);
}

TEST_F(WindowPlaybackControlsTest, LKeyMarksAThenBOnTheSeekBarThenClears) {
  auto w = Play();
  std::int64_t a = 0, b = 0;
  const std::int64_t before = w->Player().Position();
  Keys({"l"});
  ASSERT_TRUE(WaitFor([&] { return w->LoopA() >= 0; }, 3s));
  EXPECT_NEAR(w->LoopA() / 1e6, before / 1e6, 0.5);
  EXPECT_EQ(w->LoopB(), -1);
  EXPECT_EQ(w->TrackBar1->MarkA(), BarValue(*w, w->LoopA()));
  EXPECT_EQ(w->TrackBar1->MarkB(), -1);
  EXPECT_FALSE(w->Player().ABLoop(a, b)) << "A alone loops nothing";

  ASSERT_TRUE(WaitFor([&] { return w->Player().Position() > w->LoopA() + 1'000'000; }, 5s));
  Keys({"l"});
  ASSERT_TRUE(WaitFor([&] { return w->LoopB() >= 0; }, 3s));
  EXPECT_NEAR((w->LoopB() - w->LoopA()) / 1e6, 1.0, 0.5);
  ASSERT_TRUE(w->Player().ABLoop(a, b));
  EXPECT_EQ(a, w->LoopA());
  EXPECT_EQ(b, w->LoopB());
  EXPECT_EQ(w->TrackBar1->MarkA(), BarValue(*w, a));
  EXPECT_EQ(w->TrackBar1->MarkB(), BarValue(*w, b));
  EXPECT_GT(w->TrackBar1->MarkB(), w->TrackBar1->MarkA());
  EXPECT_TRUE(WaitFor([&] { return w->OnScreenNote->text().startsWith("A-B loop: 00:00:"); }, 2s))
      << w->OnScreenNote->text().toStdString();

  Keys({"l"});
  EXPECT_TRUE(WaitFor([&] { return w->LoopA() == -1 && !w->Player().ABLoop(a, b); }, 3s));
  EXPECT_EQ(w->LoopB(), -1);
  EXPECT_EQ(w->TrackBar1->MarkA(), -1);
  EXPECT_EQ(w->TrackBar1->MarkB(), -1);
  EXPECT_TRUE(WaitFor([&] { return Noted(*w, "A-B loop off"); }, 2s));
  w->Player().Stop(true);
}

TEST_F(WindowPlaybackControlsTest, PeriodAndCommaStepOnePictureEachWayShownAsPaused) {
  auto w = Play();
  const auto steps = [&] { return w->LogLines().count("Step"); };
  // Paused, the position stands still once the step's picture is reported.
  const auto settled = [&] {
    std::int64_t last = w->Player().Position();
    for (int still = 0; still < 6; last = w->Player().Position()) {
      QTest::qWait(50);
      still = w->Player().Position() == last ? still + 1 : 0;
    }
    return last;
  };
  // The first step pauses playback on the next picture.
  Keys({"period"});
  ASSERT_TRUE(WaitFor([&] { return steps() == 1 && w->btnPause->text() == "Continue"; }, 5s))
      << steps() << " steps, caption " << w->btnPause->text().toStdString();
  EXPECT_TRUE(w->Player().Paused());
  const std::int64_t first = settled();
  // 25 pictures a second: each step moves the position by 40 ms (within
  // half a picture: a step too few or too many is a whole one off).
  struct TCase {
    const char* Key;
    std::int64_t MovesUs;
  } const cases[] = {{"period", 40'000}, {"period", 40'000}, {"comma", -40'000}};
  int expected = 1;
  std::int64_t before = first;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    Keys({c.Key});
    ++expected;
    EXPECT_TRUE(WaitFor([&] { return steps() == expected; }, 5s)) << steps() << " steps";
    const std::int64_t at = settled();
    std::int64_t shown = -1;
    w->Player().CurrentPicture(shown);
    EXPECT_NEAR((at - before) / 1e3, c.MovesUs / 1e3, 20.0)
        << "from " << before << " to " << at << ", the picture shown is of " << shown;
    EXPECT_EQ(w->btnPause->text(), "Continue");
    before = at;
  }
  // Space plays on from there.
  Keys({"space"});
  EXPECT_TRUE(WaitFor([&] { return w->btnPause->text() == "Pause"; }, 3s));
  EXPECT_TRUE(WaitFor([&] { return w->Player().Position() > first + 500'000; }, 5s));
  w->Player().Stop(true);
}

}  // namespace
}  // namespace kst

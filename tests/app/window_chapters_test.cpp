// The chapters in the window: the Chapters menu of a Matroska file with
// three (start and title, the one playing checked), their ticks on the seek
// bar, PgDown / PgUp pressed as a person presses them (real key events
// through the X server), and a chapter chosen in the menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include "app/on_screen_note.h"
#include "app/track_bar.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::RunTool;
using test::TTestWindow;
using test::WaitFor;

class WindowChaptersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no X display";
  }
};

// The menu items' texts, and which one is checked (-1: none).
QStringList Captions(const TTestWindow& w) {
  QStringList captions;
  for (const QAction* item : w.ChapterItems) captions << item->text();
  return captions;
}
int Checked(const TTestWindow& w) {
  for (int i = 0; i < w.ChapterItems.size(); ++i)
    if (w.ChapterItems[i]->isChecked()) return i;
  return -1;
}

TEST_F(WindowChaptersTest, MenuTicksAndPageKeysFollowTheFilesChapters) {
  // Playing past its first second: in the first chapter (1.48 s is the second's start).
  auto w = test::PlayInPanel("chapters.mkv");
  RunTool("xdotool", {"windowfocus", "--sync", QString::number(w->winId())});
  ASSERT_TRUE(WaitFor([&] { return w->isActiveWindow(); }, 5s));

  EXPECT_EQ(Captions(*w), QStringList({"00:00:00  Opening", "00:00:01  Chapter 2", "00:00:02  \u00c9pilogue"}));
  EXPECT_TRUE(w->mnuChapters->menuAction()->isEnabled());
  // The first chapter starts the file: ticks for the other two only.
  const auto bar = [&](double seconds) {
    return static_cast<int>(w->TrackBar1->maximum() * static_cast<std::int64_t>(seconds * 1e6) / w->Duration());
  };
  EXPECT_EQ(w->TrackBar1->Ticks(), QList<int>({bar(1.48), bar(2.6)}));

  struct TCase {
    const char* What;
    std::function<void()> Act;
    int Chapter;
    QString Note;
  } const cases[] = {
      {"PgDown", [] { RunTool("xdotool", {"key", "Next"}); }, 1, "Chapter 2/3: Chapter 2"},
      {"PgUp soon after its start", [] { RunTool("xdotool", {"key", "Prior"}); }, 0, "Chapter 1/3: Opening"},
      {"the menu's last item", [&] { w->ChapterItems[2]->trigger(); }, 2, "Chapter 3/3: \u00c9pilogue"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Act();
    EXPECT_TRUE(WaitFor([&] { return w->OnScreenNote->isVisible() && w->OnScreenNote->text() == c.Note; }, 3s))
        << w->OnScreenNote->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return w->Player().CurrentChapter() == c.Chapter && Checked(*w) == c.Chapter; }, 3s))
        << "playing chapter " << w->Player().CurrentChapter() << ", checked " << Checked(*w);
  }
  w->Player().Stop(true);
  // Nothing open: no chapters, no ticks, nothing to choose.
  EXPECT_TRUE(WaitFor([&] { return w->ChapterItems.isEmpty(); }, 3s));
  EXPECT_TRUE(w->TrackBar1->Ticks().isEmpty());
  EXPECT_FALSE(w->NextChapter1->isEnabled());
}

}  // namespace
}  // namespace kst

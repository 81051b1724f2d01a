// The playlist driven as a person drives it: real key presses and mouse
// clicks through the X server (xdotool's XTest events): N and P, the panel
// shown by Ctrl+L, a double click that plays an entry, Delete, a drag that
// reorders (a row moved in the view), and the next entry following a file's end. An entry that cannot
// be opened is passed over with its reason on the status line. The list is
// read back by the next window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/command_line.h"
#include "app/playlist_panel.h"
#include "app/resume_store.h"
#include "app/status_line.h"
#include "support/test_support.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::RunTool;
using test::TTestWindow;
using test::WaitFor;

class WindowPlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no X display";
  }

  static void Keys(const QStringList& keys) { RunTool("xdotool", QStringList{"key", "--delay", "50"} + keys); }
  static void Focus(QWidget* window) {
    RunTool("xdotool", {"windowfocus", "--sync", QString::number(window->winId())});
    EXPECT_TRUE(WaitFor([&] { return window->isActiveWindow(); }, 5s));
  }
  // Count clicks with the left button on Row of the panel's list, after a
  // double-click time so that no click pairs with one before.
  static void ClickRow(QListWidget* list, int row, int count) {
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    const QPoint at = list->viewport()->mapToGlobal(list->visualItemRect(list->item(row)).center());
    RunTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
    QTest::qWait(100);
    RunTool("xdotool", {"click", "--repeat", QString::number(count), "--delay", "80", "1"});
  }
  // The entry playing is Name (a fixture's), open and marked in the panel.
  static bool Playing(TTestWindow& w, const std::string& name) {
    const int current = w.Playlist().Current();
    return current >= 0 && w.Playlist().Entry(current).Path == test::Fixture(name) && w.Player().Opened() &&
           w.LastFile() == QString::fromStdString(test::Fixture(name)) && w.PlaylistPanel->MarkedRow() == current;
  }
  static std::vector<std::string> Names(TTestWindow& w) {
    std::vector<std::string> names;
    for (const TPlaylistEntry& e : w.Playlist().Entries()) names.push_back(std::filesystem::path(e.Path).filename());
    return names;
  }
};

TEST_F(WindowPlaylistTest, KeysAndThePanelMoveThroughTheList) {
  const std::string dir = test::MakeTempDir("window_playlist");
  std::ofstream(dir + "/list.m3u") << test::Fixture("window_seek.mp4") << "\nmissing.wav\n"
                                   << test::Fixture("long_gop.mkv") << "\n" << test::Fixture("audio_s16.wav") << "\n";
  auto w = std::make_unique<TTestWindow>(test::Args({QString::fromStdString(dir + "/list.m3u")}), true);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 15'000));
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "window_seek.mp4"); }, 15s));
  EXPECT_EQ(Names(*w), (std::vector<std::string>{"window_seek.mp4", "missing.wav", "long_gop.mkv", "audio_s16.wav"}));
  Focus(w.get());

  // N: the missing entry is passed over, its reason shown, and the next plays.
  Keys({"n"});
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "long_gop.mkv"); }, 15s)) << w->Playlist().Current();
  const QString missing = QString::fromStdString(dir + "/missing.wav");
  EXPECT_GE(test::LogIndex(w->LogLines(), missing + ": no such file or directory"), 0)
      << w->LogLines().join('\n').toStdString();
  // P goes back past it the same way; at the first entry there is nothing before.
  Keys({"p"});
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "window_seek.mp4"); }, 15s)) << w->Playlist().Current();
  EXPECT_FALSE(w->Playlist().HasPrevious());

  // Ctrl+L shows the panel; a double click on an entry plays it.
  Keys({"ctrl+l"});
  ASSERT_TRUE(WaitFor([&] { return w->PlaylistPanel->isVisible() && w->ShowPlaylist1->isChecked(); }, 5s));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w->PlaylistPanel, 15'000));
  QListWidget* list = w->PlaylistPanel->List();
  ClickRow(list, 3, 2);
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "audio_s16.wav"); }, 15s)) << w->Playlist().Current();
  ClickRow(list, 2, 2);
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "long_gop.mkv"); }, 15s)) << w->Playlist().Current();

  // Delete removes the selected entry; the one playing stays marked.
  ClickRow(list, 1, 1);
  ASSERT_TRUE(WaitFor([&] { return list->currentRow() == 1; }, 5s));
  Focus(w->PlaylistPanel);
  Keys({"Delete"});
  ASSERT_TRUE(WaitFor([&] { return w->Playlist().Count() == 3; }, 5s));
  EXPECT_EQ(Names(*w), (std::vector<std::string>{"window_seek.mp4", "long_gop.mkv", "audio_s16.wav"}));
  EXPECT_TRUE(Playing(*w, "long_gop.mkv"));

  // A row dragged to the top: the view moves its row in the model as its
  // own drop does (a drag through XTest never sees its release under Xvfb).
  ASSERT_TRUE(list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
  ASSERT_TRUE(WaitFor([&] { return Names(*w)[0] == "audio_s16.wav"; }, 5s));
  EXPECT_EQ(Names(*w), (std::vector<std::string>{"audio_s16.wav", "window_seek.mp4", "long_gop.mkv"}));
  // The mark goes with the entry once the view has redrawn.
  EXPECT_TRUE(WaitFor([&] { return Playing(*w, "long_gop.mkv"); }, 5s));

  // With the list looped, N at the last entry goes to the first, and when that
  // file ends the next one follows by itself.
  w->LoopList1->trigger();
  Focus(w.get());
  Keys({"n"});
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "audio_s16.wav"); }, 15s)) << w->Playlist().Current();
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "window_seek.mp4"); }, 15s)) << w->Playlist().Current();

  // The next window reads the list back, the entry playing marked.
  const QString kept = w->PlaylistFileName();
  w.reset();
  auto again = std::make_unique<TTestWindow>(test::Args(), false);
  EXPECT_EQ(Names(*again), (std::vector<std::string>{"audio_s16.wav", "window_seek.mp4", "long_gop.mkv"}));
  EXPECT_EQ(again->Playlist().Current(), 1);
  again.reset();
  QFile::remove(kept);
  std::filesystem::remove_all(dir);
}

// The next entry is queued as soon as one plays (not one with a remembered
// place: that one opens the usual way, to start there), again when the loop
// changes, and plays on from the end of the one before without closing it
// (no Stop between them): the window moves on to it as when it opens an
// entry itself, the panel's mark and the last file with it. A queued entry
// that cannot be opened is passed over with its reason, and the one after
// it opens the usual way.
TEST_F(WindowPlaylistTest, TheNextEntryPlaysOnFromTheEndOfTheOneBefore) {
  const QString first = QString::fromStdString(test::Fixture("seam_441.flac"));
  const QString second = QString::fromStdString(test::Fixture("seam_882.flac"));
  const QString missing = QString::fromStdString(test::MakeTempDir("window_gapless") + "/missing.flac");
  auto w = std::make_unique<TTestWindow>(test::Args({first, second, missing, first}), true);
  ASSERT_TRUE(w->Resume1->isChecked());
  ASSERT_TRUE(w->ResumeStore().Leave(FileNameBytes(second), 100'000'000, 3600'000'000));
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get(), 15'000));
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "seam_441.flac"); }, 15s)) << w->Playlist().Current();
  // Held while the queue is looked at: the first file lasts a second.
  w->Player().Pause();
  EXPECT_EQ(w->Player().QueuedNext(), "");
  ASSERT_TRUE(w->ResumeStore().Forget(FileNameBytes(second)));
  w->LoopFile1->trigger();
  EXPECT_EQ(w->Player().QueuedNext(), first.toStdString());
  w->LoopNone1->trigger();
  EXPECT_EQ(w->Player().QueuedNext(), second.toStdString());

  const qsizetype before = w->LogLines().size();
  w->Player().PauseResume();
  ASSERT_TRUE(WaitFor([&] { return Playing(*w, "seam_882.flac"); }, 15s)) << w->Playlist().Current();
  ASSERT_TRUE(WaitFor([&] { return w->Playlist().Current() == 3 && Playing(*w, "seam_441.flac"); }, 15s))
      << w->Playlist().Current();
  // The list ends with it, rewound and paused as at any end.
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }, 15s));
  EXPECT_TRUE(Playing(*w, "seam_441.flac"));
  const QStringList log = w->LogLines().mid(before);
  EXPECT_GE(test::LogIndex(log, missing + ": no such file or directory"), 0) << log.join('\n').toStdString();
  const QStringList states = log.filter(QRegularExpression("^(Play|End|Stop)$"));
  EXPECT_EQ(states.join(' ').toStdString(), "End Play End Stop Play End") << log.join('\n').toStdString();
  EXPECT_EQ(w->Player().QueuedNext(), "");
  const QString kept = w->PlaylistFileName();
  w.reset();
  QFile::remove(kept);
}

}  // namespace
}  // namespace kst

// The window's track menus used as a person uses them: real right and left
// clicks through the X server (xdotool) on a film of two sound tracks in two
// languages and a German subtitle track. The items name the tracks, tick
// the one that plays, and a click switches the component to the one clicked.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include "app/track_menus.h"
#include "app/video_panel.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::RunTool;
using test::TTestWindow;
using test::WaitFor;

class WindowTrackMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no X display";
  }

  static void ClickAt(QPoint global, const char* button) {
    RunTool("xdotool", {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
    QTest::qWait(100);
    RunTool("xdotool", {"click", button});
  }

  // Opens the window's menu with a right click on the picture, then Menu
  // (one of its submenus) with a click on its item: true once Menu shows.
  static bool OpenSubmenu(TTestWindow& w, QMenu* menu) {
    // A double-click time first: no click pairs with the one before it.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    ClickAt(w.Panel1->mapToGlobal(w.Panel1->rect().center()), "3");
    if (!WaitFor([&] { return w.PopupMenu1->isVisible(); }, 5s)) return false;
    ClickAt(w.PopupMenu1->mapToGlobal(w.PopupMenu1->actionGeometry(menu->menuAction()).center()), "1");
    return WaitFor([&] { return menu->isVisible(); }, 5s);
  }

  static void ClickItem(QMenu* menu, const char* name) {
    QAction* item = menu->findChild<QAction*>(name);
    ASSERT_NE(item, nullptr) << name;
    ClickAt(menu->mapToGlobal(menu->actionGeometry(item).center()), "1");
    EXPECT_TRUE(WaitFor([&] { return !menu->isVisible(); }, 5s));
  }

  // The items' texts, and the ticked one's.
  static QStringList Items(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    return texts;
  }
  static QString Ticked(QMenu* menu) {
    QStringList ticked;
    for (QAction* a : menu->actions())
      if (a->isChecked()) ticked << a->text();
    return ticked.join(" + ");
  }
};

TEST_F(WindowTrackMenusTest, ItemsNameTheTracksTickThePlayingOneAndAClickSwitches) {
  auto w = test::PlayInPanel("tracks.mkv");
  QMenu* audio = w->TrackMenus().AudioMenu();
  QMenu* subtitles = w->TrackMenus().SubtitleMenu();
  const QString english = "English \u2014 Stereo (aac, 2 ch)", french = "French \u2014 Commentaire (ac3, 1 ch)";

  ASSERT_TRUE(OpenSubmenu(*w, audio));
  EXPECT_EQ(Items(audio), QStringList({english, french}));
  EXPECT_EQ(Ticked(audio), english);
  ClickItem(audio, "AudioTrack2");
  EXPECT_TRUE(WaitFor([&] { return w->Player().AudioStreamIndex() == 2; }, 5s)) << w->Player().AudioStreamIndex();
  ASSERT_TRUE(OpenSubmenu(*w, audio));
  EXPECT_EQ(Ticked(audio), french);
  ClickItem(audio, "AudioTrack1");
  EXPECT_TRUE(WaitFor([&] { return w->Player().AudioStreamIndex() == 1; }, 5s));

  ASSERT_TRUE(OpenSubmenu(*w, subtitles));
  EXPECT_EQ(Items(subtitles), QStringList({"Off", "German (ass)"}));
  EXPECT_EQ(Ticked(subtitles), "Off");
  ClickItem(subtitles, "SubtitleTrack3");
  EXPECT_TRUE(WaitFor([&] { return w->Player().SubtitleStreamIndex() == 3; }, 5s));
  ASSERT_TRUE(OpenSubmenu(*w, subtitles));
  EXPECT_EQ(Ticked(subtitles), "German (ass)");
  ClickItem(subtitles, "SubtitleTrackOff");
  EXPECT_TRUE(WaitFor([&] { return w->Player().SubtitleStreamIndex() == -1; }, 5s));
}

}  // namespace
}  // namespace kst

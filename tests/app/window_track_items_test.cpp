// The track menus' items without clicks: they follow what the file offers
// after it opened. Qt's offscreen platform with SDL's dummy drivers.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "app/track_menus.h"
#include "window_test_support.h"

namespace kst {
namespace {

using test::OpenAndWait;
using WindowTrackItemsTest = test::TWindowTest;

// A film with no subtitles of its own gets a subtitle file: the subtitle
// menu, closed until then, opens with the file in it, ticked.
TEST_F(WindowTrackItemsTest, ASubtitleFileAddedToAFilmWithoutSubtitlesOpensTheMenu) {
  auto w = MakeWindow();
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_TRUE(OpenAndWait(*w, Fixture("av_h264_aac.mp4"))) << w->Player().LastError();
  QMenu* subtitles = w->TrackMenus().SubtitleMenu();
  EXPECT_FALSE(subtitles->menuAction()->isEnabled());
  EXPECT_TRUE(w->TrackMenus().AudioMenu()->menuAction()->isEnabled());

  ASSERT_TRUE(w->AddSubtitleFile(Fixture("srt_beside.srt")));
  EXPECT_TRUE(subtitles->menuAction()->isEnabled());
  QStringList items, ticked;
  for (QAction* a : subtitles->actions()) {
    items << a->text();
    if (a->isChecked()) ticked << a->text();
  }
  EXPECT_EQ(items.join(" | ").toStdString(), "Off | srt_beside.srt");
  EXPECT_EQ(ticked.join(" | ").toStdString(), "srt_beside.srt");
  w->Player().Stop(true);
}

}  // namespace
}  // namespace kst

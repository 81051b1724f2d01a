// Files that start where they were left: the store in the settings folder
// (its rules, its limit, the bytes of a path), and the window leaving a file
// part-way and opening it again, with the switch and Start Over. Qt's
// offscreen platform with SDL's dummy drivers.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/command_line.h"
#include "app/on_screen_note.h"
#include "app/player_settings.h"
#include "app/resume_store.h"
#include "support/test_support.h"
#include "window_test_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::OpenAndWait;
using test::TTestWindow;
using test::WaitFor;

constexpr std::int64_t kSecond = 1'000'000;

TEST(ResumeStore, KeepsAPositionPartWayIntoAFileOfAMinuteOrMore) {
  struct TCase {
    double Position, Duration;  // seconds
    bool Kept;
  };
  const TCase cases[] = {
      {30, 60, true},    {60, 7200, true},  {30, 59.9, false},  // under a minute
      {4, 600, false},   {596, 600, false},                     // at the start, at the end
  };
  const std::string folder = test::MakeTempDir("resume-rules");
  for (const TCase& c : cases) {
    TResumeStore store(QString::fromStdString(folder + "/resume-positions"));
    // One kept before: a position not worth keeping forgets it.
    ASSERT_TRUE(store.Leave("/films/a.mkv", 100 * kSecond, 3600 * kSecond));
    ASSERT_TRUE(store.Leave("/films/a.mkv", static_cast<std::int64_t>(c.Position * kSecond),
                            static_cast<std::int64_t>(c.Duration * kSecond)));
    const std::optional<std::int64_t> kept = TResumeStore(store.FileName()).Find("/films/a.mkv");
    EXPECT_EQ(kept.has_value(), c.Kept) << c.Position << " of " << c.Duration;
    if (c.Kept) {
      EXPECT_EQ(*kept, static_cast<std::int64_t>(c.Position * kSecond));
    }
  }
}

TEST(ResumeStore, KeepsTheLast200FilesByTheirBytesAcrossARestart) {
  const std::string folder = test::MakeTempDir("resume-limit") + "/kestrune";
  const QString file = QString::fromStdString(folder + "/resume-positions");
  // Not UTF-8, a blank, a percent sign and a line end: the bytes come back as they were.
  const auto path = [](int i) { return QByteArray("/films/\xff\xfe ") + QByteArray::number(i) + "%0A\n.mkv"; };
  // A full list, the oldest last, as a run before wrote it; lines of another
  // hand before it are passed over.
  std::filesystem::create_directories(folder);
  {
    std::ofstream list(folder + "/resume-positions", std::ios::binary);
    list << "garbage\n-5 /x.mkv\n7 \n";
    for (int i = TResumeStore::kCapacity - 1; i >= 0; --i)
      list << (10 + i) * kSecond << ' ' << path(i).toPercentEncoding("/").toStdString() << '\n';
  }
  {
    TResumeStore store(file);
    ASSERT_EQ(store.Entries().size(), static_cast<std::size_t>(TResumeStore::kCapacity));
    ASSERT_EQ(store.Find(path(0)), 10 * kSecond);
    EXPECT_FALSE(store.Find("/x.mkv"));
    // One more: the oldest goes.
    ASSERT_TRUE(store.Leave(path(TResumeStore::kCapacity), 9 * kSecond, 3600 * kSecond))
        << store.LastError().toStdString();
    // Left again: first again, with its new position.
    ASSERT_TRUE(store.Leave(path(5), 20 * kSecond, 3600 * kSecond));
  }
  // Renamed into place: no temporary file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
  const TResumeStore again(file);
  ASSERT_EQ(again.Entries().size(), static_cast<std::size_t>(TResumeStore::kCapacity));
  EXPECT_EQ(again.Entries().front(), std::make_pair(path(5), 20 * kSecond));
  EXPECT_EQ(again.Entries()[1].first, path(TResumeStore::kCapacity));
  EXPECT_FALSE(again.Find(path(0)));  // the oldest went
  EXPECT_EQ(again.Find(path(1)), 11 * kSecond);
}

TEST(ResumeStore, NoteTimeHasMinutesAndSecondsAndHoursWhenThereAreAny) {
  EXPECT_EQ(ResumeTimeText(60 * kSecond), "1:00");
  EXPECT_EQ(ResumeTimeText(754 * kSecond + 900'000), "12:34");
  EXPECT_EQ(ResumeTimeText(3723 * kSecond), "1:02:03");
}

// Each test keeps its settings in a folder of its own.
class WindowResumeTest : public test::TWindowTest {
 protected:
  void SetUp() override {
    test::TWindowTest::SetUp();
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", test::MakeTempDir("resume-config").c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

  // Opens File, seeks to At and waits until it plays there.
  static void PlayFrom(TTestWindow& w, const QString& file, std::int64_t atUs) {
    ASSERT_TRUE(OpenAndWait(w, file)) << w.Player().LastError();
    w.Player().Seek(atUs);
    ASSERT_TRUE(WaitFor([&] { return std::llabs(w.LastPositionUs - atUs) < 500'000; })) << w.LastPositionUs;
  }

  // Opens File: true once it plays within a second of At.
  static bool OpensAt(TTestWindow& w, const QString& file, std::int64_t atUs) {
    w.LastPositionUs = -1;
    EXPECT_TRUE(OpenAndWait(w, file)) << w.Player().LastError();
    return WaitFor([&] { return w.LastPositionUs >= 0 && std::llabs(w.LastPositionUs - atUs) < kSecond; });
  }
  // Opens File: true when it plays on from its start for half a second (no seek comes).
  static bool OpensAtTheStart(TTestWindow& w, const QString& file) {
    if (!OpensAt(w, file, 0)) return false;
    test::Pump(500ms);
    return w.LastPositionUs < 2 * kSecond;
  }

  static void StopAndWait(TTestWindow& w) {
    w.btnStop->click();
    ASSERT_TRUE(WaitFor([&] { return w.btnPause->text() == "Play"; }));
  }

  std::optional<std::string> old_;
};

TEST_F(WindowResumeTest, StoppedAtAMinuteItStartsThereNextTimeUnlessSwitchedOffOrStartedOver) {
  const QString file = Fixture("resume_long.mkv");
  const QByteArray key = FileNameBytes(file);
  {
    auto w = MakeWindow();
    ASSERT_TRUE(w->EnsureLibraries());
    PlayFrom(*w, file, 60 * kSecond);
    StopAndWait(*w);
    EXPECT_TRUE(w->ResumeStore().Find(key));
  }

  // As at the next start.
  auto w = MakeWindow();
  ASSERT_TRUE(w->EnsureLibraries());
  EXPECT_TRUE(OpensAt(*w, file, 60 * kSecond)) << w->LastPositionUs;
  EXPECT_TRUE(w->OnScreenNote->text().startsWith("Resumed at 1:00")) << w->OnScreenNote->text().toStdString();

  // Switched off (and remembered so): from the start, the place still kept.
  ASSERT_TRUE(w->Resume1->isChecked());
  w->Resume1->trigger();
  EXPECT_FALSE(TPlayerSettings().Resume());
  StopAndWait(*w);
  EXPECT_TRUE(OpensAtTheStart(*w, file)) << w->LastPositionUs;
  StopAndWait(*w);

  // On again: there again, until Start Over forgets it.
  w->Resume1->trigger();
  EXPECT_TRUE(OpensAt(*w, file, 60 * kSecond)) << w->LastPositionUs;
  w->StartOver1->trigger();
  EXPECT_TRUE(WaitFor([&] { return w->LastPositionUs >= 0 && w->LastPositionUs < kSecond; }));
  EXPECT_FALSE(w->ResumeStore().Find(key));
}

TEST_F(WindowResumeTest, AShortFileOrOnePlayedToTheEndStartsFromTheBeginning) {
  auto w = MakeWindow();
  ASSERT_TRUE(w->EnsureLibraries());
  // 20 s long: not kept.
  PlayFrom(*w, Fixture("window_seek.mp4"), 10 * kSecond);
  StopAndWait(*w);
  EXPECT_TRUE(w->ResumeStore().Entries().empty());
  EXPECT_TRUE(OpensAtTheStart(*w, Fixture("window_seek.mp4"))) << w->LastPositionUs;

  // Kept part-way, then played to the end: forgotten.
  const QString file = Fixture("resume_long.mkv");
  PlayFrom(*w, file, 60 * kSecond);
  StopAndWait(*w);
  ASSERT_TRUE(w->ResumeStore().Find(FileNameBytes(file)));
  PlayFrom(*w, file, 68 * kSecond);
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }, 10s)) << "no end";
  EXPECT_FALSE(w->ResumeStore().Find(FileNameBytes(file)));
}

}  // namespace
}  // namespace kst

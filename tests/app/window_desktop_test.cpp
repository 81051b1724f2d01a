// The window on a real desktop: failures and the missing sound device told in
// the status line, and the program's command line. Qt's offscreen platform
// with SDL's dummy drivers (the engine draws into a window of its own).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/command_line.h"
#include "app/library_extraction.h"
#include "app/player_settings.h"
#include "app/status_line.h"
#include "support/test_support.h"
#include "app/track_bar.h"
#include "window_test_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::LogIndex;
using test::OpenAndWait;
using test::TTestWindow;
using test::WaitFor;

using WindowDesktopTest = test::TWindowTest;

// Sets an environment variable for one scope.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~TScopedEnv() {
    if (old_.empty())
      ::unsetenv(name_);
    else
      ::setenv(name_, old_.c_str(), 1);
  }

 private:
  const char* name_;
  std::string old_;
};

TEST_F(WindowDesktopTest, AFailedOpenShowsItsReasonUntilTheNextOpenSucceeds) {
  // Random bytes named like a Matroska file.
  const std::string broken = test::MakeTempDir("broken") + "/random.mkv";
  {
    std::mt19937 bytes(16);
    std::ofstream out(broken, std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(bytes()));
  }
  auto w = MakeWindow();
  const QSize before = w->size();
  EXPECT_FALSE(w->StatusLine->isVisible());
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_FALSE(OpenAndWait(*w, QString::fromStdString(broken)));
  const QString reason = QString::fromStdString(w->Player().LastError());
  ASSERT_FALSE(reason.isEmpty());
  EXPECT_EQ(w->StatusLine->text(), reason);
  EXPECT_TRUE(w->StatusLine->isVisible());
  // Under the controls, in a row of its own: the designed controls keep their places.
  EXPECT_GE(w->StatusLine->y(), w->btnOpen->geometry().bottom());
  EXPECT_EQ(w->StatusLine->geometry().bottom(), w->height() - 1);
  EXPECT_EQ(w->size(), before + QSize(0, w->StatusLine->height()));
  EXPECT_EQ(w->btnOpen->geometry(), QRect(7, 293, 55, 25));
  // The log keeps its line too.
  EXPECT_GE(LogIndex(w->LogLines(), reason), 0);

  ASSERT_TRUE(OpenAndWait(*w, Fixture("audio_s16.wav"))) << w->Player().LastError();
  EXPECT_TRUE(w->StatusLine->text().isEmpty());
  EXPECT_FALSE(w->StatusLine->isVisible());
  EXPECT_EQ(w->size(), before);
  w->Player().Stop(true);
}

// The file named on the command line, by its bytes as main gets them: a name
// that is not UTF-8 (Latin-1 here) still opens; a name that is no file is
// told in the status line instead of passed over.
TEST_F(WindowDesktopTest, TheCommandLineFileKeepsItsBytesAndOneThatIsNotThereIsTold) {
  const std::string folder = test::MakeTempDir("names");
  const std::string latin1 = folder + "/caf\xe9.wav";
  std::filesystem::copy_file(test::Fixture("audio_s16.wav"), latin1);
  struct TCase {
    std::string file;
    bool plays;
  } const cases[] = {{latin1, true}, {folder + "/gone-\xe9.wav", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::string program = "kestrune", file = c.file;
    char* argv[] = {program.data(), file.data()};
    const TCommandLine line = ParseCommandLine(ArgumentsFromArgv(2, argv));
    TTestWindow w(line.WindowArguments, false);
    w.show();
    EXPECT_EQ(w.Timer1->isActive(), c.plays);
    if (c.plays) {
      ASSERT_TRUE(WaitFor([&] { return !w.Timer1->isActive() && w.OpenResults > 0; }));
      EXPECT_TRUE(w.Player().Opened()) << w.StatusLine->text().toStdString();
      w.Player().Stop(true);
    } else {
      EXPECT_TRUE(w.StatusLine->text().startsWith(QString::fromStdString(folder) + "/gone-"))
          << w.StatusLine->text().toStdString();
      EXPECT_TRUE(w.StatusLine->isVisible());
    }
  }
}

TEST_F(WindowDesktopTest, AFailedLibraryLoadShowsItsReason) {
  const std::string home = test::MakeTempDir("window-home");
  std::filesystem::create_directories(home + "/KSDLL/" + LibraryFileNames().front());
  std::ofstream(home + "/KSDLL/libavutil.so.57") << "not a library";
  const TScopedEnv data("XDG_DATA_HOME", home.c_str());
  auto w = MakeWindow();
  // The libraries stay loaded for the process (ctest runs each test alone).
  if (w->Player().LibrariesLoaded()) GTEST_SKIP() << "libraries already loaded in this process";
  ASSERT_FALSE(w->EnsureLibraries());
  EXPECT_EQ(w->StatusLine->text().toStdString(), w->Player().LastError());
  EXPECT_TRUE(w->StatusLine->isVisible());
}

// No audio device: a video and an audio-only file play to their end on the
// silent output, and the status line says so. With the fallback off the
// sound is left out as before, and nothing is said.
TEST_F(WindowDesktopTest, WithoutAnAudioDeviceFilesPlayToTheEndWithoutSound) {
  const TScopedEnv audio("SDL_AUDIODRIVER", "no-such-driver");
  for (const char* file : {"av_h264_aac.mp4", "audio_s16.wav"}) {
    SCOPED_TRACE(file);
    auto w = MakeWindow();
    ASSERT_TRUE(w->EnsureLibraries());
    ASSERT_TRUE(OpenAndWait(*w, Fixture(file))) << w->Player().LastError();
    EXPECT_EQ(w->StatusLine->text(), kNoSoundText);
    EXPECT_TRUE(w->Player().PlayingWithoutSound());
    EXPECT_GE(w->Player().AudioStreamIndex(), 0);
    // The log says so once.
    EXPECT_EQ(w->LogLines().filter("playing without sound").size(), 1) << w->LogLines().join('\n').toStdString();
    ASSERT_TRUE(WaitFor([&] { return LogIndex(w->LogLines(), "End") >= 0; }, 15s))
        << w->LogLines().join('\n').toStdString();
    EXPECT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }));
    w->Player().Stop(true);
    EXPECT_FALSE(w->Player().PlayingWithoutSound());
  }

  auto w = MakeWindow();
  w->Player().SilentWithoutDevice = false;
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_TRUE(OpenAndWait(*w, Fixture("av_h264_aac.mp4"))) << w->Player().LastError();
  EXPECT_EQ(w->Player().AudioStreamIndex(), -1);
  EXPECT_FALSE(w->Player().PlayingWithoutSound());
  EXPECT_TRUE(w->StatusLine->text().isEmpty());
  w->Player().Stop(true);
}

// A new window (as at the next start) has the volume, mute, delays and
// recent files of the last one; a recent file that is gone leaves the list
// with a note.
TEST_F(WindowDesktopTest, RecentFilesVolumeAndMuteSurviveARestart) {
  const std::string config = test::MakeTempDir("config");
  const TScopedEnv home("XDG_CONFIG_HOME", config.c_str());
  const std::string gone = test::MakeTempDir("recent") + "/gone.wav";
  std::filesystem::copy_file(test::Fixture("audio_s16.wav"), gone);
  const QString wav = QFileInfo(Fixture("audio_s16.wav")).absoluteFilePath();
  const QString mp4 = QFileInfo(Fixture("av_h264_aac.mp4")).absoluteFilePath();
  {
    auto w = MakeWindow();
    EXPECT_EQ(w->TrackBar2->value(), 128);
    EXPECT_FALSE(w->chkMute->isChecked());
    EXPECT_TRUE(w->Settings().RecentFiles().isEmpty());
    ASSERT_TRUE(w->EnsureLibraries());
    for (const QString& file : {QString::fromStdString(gone), wav, mp4, wav}) {
      ASSERT_TRUE(OpenAndWait(*w, file)) << w->Player().LastError();
      w->Player().Stop(true);
    }
    w->TrackBar2->setValue(70);
    w->chkMute->setChecked(true);
    w->ChangeAudioDelay(-300);
    w->ChangeSubtitleDelay(200);
  }
  std::filesystem::remove(gone);
  EXPECT_TRUE(std::filesystem::exists(config + "/kestrune/kestrune.conf"));

  auto w = MakeWindow();
  EXPECT_EQ(w->TrackBar2->value(), 70);
  EXPECT_EQ(w->Player().AudioVolume(), 70);
  EXPECT_TRUE(w->chkMute->isChecked());
  EXPECT_TRUE(w->Player().Mute());
  EXPECT_EQ(w->Player().AudioDelay(), -300);
  EXPECT_EQ(w->Player().SubtitleDelay(), 200);
  EXPECT_EQ(w->Settings().RecentFiles(), QStringList({wav, mp4, QString::fromStdString(gone)}));
  EXPECT_EQ(w->Settings().LastFolder(), QFileInfo(wav).absolutePath());

  w->OpenRecentFile(QString::fromStdString(gone));
  EXPECT_FALSE(w->Player().Opened());
  EXPECT_EQ(w->StatusLine->text(), "Not found, removed from the recent files: " + QString::fromStdString(gone));
  EXPECT_EQ(w->Settings().RecentFiles(), QStringList({wav, mp4}));
  const int results = w->OpenResults;
  w->OpenRecentFile(mp4);
  ASSERT_TRUE(WaitFor([&] { return w->OpenResults > results; }));
  EXPECT_TRUE(w->Player().Opened());
  EXPECT_EQ(w->LastFile(), mp4);
  EXPECT_TRUE(w->StatusLine->text().isEmpty());
  EXPECT_EQ(w->Settings().RecentFiles(), QStringList({mp4, wav}));
  w->Player().Stop(true);

  // Ten at most, the newest first.
  for (int i = 0; i < 12; ++i) w->Settings().AddRecentFile(QDir::rootPath() + "f" + QString::number(i));
  const QStringList recent = w->Settings().RecentFiles();
  ASSERT_EQ(recent.size(), 10);
  EXPECT_EQ(recent.front(), QDir::rootPath() + "f11");
  EXPECT_EQ(recent.back(), QDir::rootPath() + "f2");
}

// The program itself: help and version on standard output, a wrong option
// refused with the usage and exit code 2.
TEST(WindowCommandLine, HelpVersionAndAWrongOption) {
  const std::string program = KESTRUNE_BIN_DIR "/kestrune";
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
  struct TCase {
    const char* arguments;
    int code;
    const char* stdoutHas;
    const char* stderrHas;
  } const cases[] = {
      {"--help", 0, "Usage: kestrune [options] [FILE...]", ""},
      {"-h", 0, "--subtitles", ""},
      {"--help", 0, "--sub <SUBFILE>", ""},
      {"--version", 0, "Kestrune ", ""},
      {"--no-such-option", 2, "", "Unknown option 'no-such-option'"},
      {"--advanced --sub", 2, "", "Usage: kestrune"},
  };
  const std::string dir = test::MakeTempDir("window-cli");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string out;
    const int code = test::RunCommand(program + " " + c.arguments + " 2>" + dir + "/err.txt", out);
    std::ifstream in(dir + "/err.txt");
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(code, c.code) << out << err;
    EXPECT_NE(out.find(c.stdoutHas), std::string::npos) << out;
    EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
    if (c.code == 2) {
      EXPECT_NE(err.find("--advanced"), std::string::npos) << "usage missing: " << err;
    }
  }
}

}  // namespace
}  // namespace kst

// The window's handlers raised by a real component playing generator
// fixtures on Qt's offscreen platform: the window draws the pictures itself
// (with --sdl-video the engine draws into a window of its own, through SDL's
// dummy driver).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QRegion>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/track_bar.h"
#include "app/video_panel.h"
#include "app/video_view.h"
#include "support/test_support.h"
#include "window_test_support.h"
#include "x11_window_support.h"

namespace kst {
namespace {

using namespace std::chrono_literals;
using test::Args;
using test::LogIndex;
using test::OpenAndWait;
using test::TTestWindow;
using test::Pump;
using test::WaitFor;

class WindowPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qApp) GTEST_SKIP() << "no QApplication";
  }
  // A shown window (with --sdl-video its engine draws into a window of SDL's own).
  std::unique_ptr<TTestWindow> MakeWindow(const QStringList& rest = {}) {
    auto window = std::make_unique<TTestWindow>(Args(rest), false);
    window->show();
    return window;
  }
  static QString Fixture(const char* name) { return QString::fromStdString(test::Fixture(name)); }
};

TEST_F(WindowPlaybackTest, StreamListTextsSwitchStreamsOrReportTheirError) {
  auto w = MakeWindow();
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_TRUE(OpenAndWait(*w, Fixture("sub_first.mkv")));
  ASSERT_EQ(w->Player().SubtitleStreamIndex(), -1);

  w->cboSubtitle->setEditable(true);  // to put any text there
  w->cboSubtitle->setEditText("Subtitle");
  w->cboSubtitleChange();
  EXPECT_EQ(w->Player().SubtitleStreamIndex(), -1);
  EXPECT_TRUE(w->Errors.isEmpty());

  w->cboSubtitle->setEditText("Subtitle#zero");
  w->cboSubtitleChange();
  EXPECT_EQ(w->Player().SubtitleStreamIndex(), -1);
  EXPECT_EQ(w->Errors, QStringList({"'zero' is not a valid integer value"}));

  w->cboSubtitle->setEditText("Subtitle#0");
  w->cboSubtitleChange();
  EXPECT_EQ(w->Player().SubtitleStreamIndex(), 0);
  w->Player().Stop(true);
}

TEST_F(WindowPlaybackTest, CommandLineSubFileIsOfferedAfterTheFilesBesideAndTurnedOn) {
  // srt_beside.mkv: video #0, its three files beside it #1-#3; the named one #4.
  const QString other = Fixture("srt_beside_other.srt");
  auto w = MakeWindow({"--sub", other, Fixture("srt_beside.mkv")});
  ASSERT_TRUE(WaitFor([&] { return w->Player().SubtitleStreamIndex() >= 0; }))
      << w->LogLines().join('\n').toStdString();
  EXPECT_EQ(w->Player().SubtitleStreamIndex(), 4);
  EXPECT_EQ(w->cboSubtitle->currentText(), "Subtitle#4 srt_beside_other.srt");
  EXPECT_EQ(w->cboSubtitle->count(), 5);
  // Offered with that file only.
  ASSERT_TRUE(OpenAndWait(*w, Fixture("srt_beside.mkv")));
  EXPECT_EQ(w->cboSubtitle->count(), 4);
  w->Player().Stop(true);
}

// A subtitle file joins the playing video by the "Subtitles…" item or by a
// drop; a dropped video file still opens in its place.
TEST_F(WindowPlaybackTest, SubtitleFileAddedByMenuOrDropIsTurnedOnAndListed) {
  auto w = MakeWindow();
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_TRUE(OpenAndWait(*w, Fixture("dvdsub.mkv"))) << w->Player().LastError();
  // dvdsub.mkv: streams 0-2 of its own, no files beside it.
  w->SubtitleFile = Fixture("srt_beside_other.srt");
  w->Subtitles1->trigger();
  EXPECT_EQ(w->Player().SubtitleStreamIndex(), 3);
  EXPECT_EQ(w->cboSubtitle->currentText(), "Subtitle#3 srt_beside_other.srt");

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(Fixture("srt_beside.fr.srt"))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(w.get(), &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(w.get(), &drop);
  ASSERT_TRUE(WaitFor([&] { return w->Player().SubtitleStreamIndex() == 4; }))
      << w->LogLines().join('\n').toStdString();
  EXPECT_EQ(w->cboSubtitle->currentText(), "Subtitle#4 srt_beside.fr.srt");
  EXPECT_EQ(w->LogLines().filter("srt_beside.fr.srt: not UTF-8, read as WINDOWS-1252").size(), 1);
  // Joined the video: not opened in its place.
  EXPECT_TRUE(w->LastFile().isEmpty());
  EXPECT_EQ(w->Player().VideoStreamIndex(), 0);
  w->Player().Stop(true);
}

TEST_F(WindowPlaybackTest, CommandLineSubtitlesOpenTheFirstSubtitleStream) {
  // The subtitle stream is the last of three (index 2).
  auto w = MakeWindow({"--subtitles", Fixture("demo.mkv")});
  ASSERT_TRUE(WaitFor([&] { return w->LastFile() == Fixture("demo.mkv") && w->Player().SubtitleStreamIndex() >= 0; }))
      << w->LogLines().join('\n').toStdString();
  EXPECT_EQ(w->Player().SubtitleStreamIndex(), 2);
  EXPECT_EQ(w->cboSubtitle->currentText(), "Subtitle#2");
  // Asked for once: a later open has subtitles off again.
  ASSERT_TRUE(OpenAndWait(*w, Fixture("demo.mkv")));
  EXPECT_EQ(w->Player().SubtitleStreamIndex(), -1);
  w->Player().Stop(true);
}

TEST_F(WindowPlaybackTest, FileOpenOfRealFiles) {
  struct TCase {
    const char* file;
    QSize panel;
    const char* duration;
    QStringList video, audio, subtitle;
    QString videoSelected, audioSelected, subtitleSelected;
    bool subtitleEnabled;
  } const cases[] = {
      {"sub_first.mkv", {320, 240}, "00:00:03", {"Video#1"}, {"Audio#2"}, {"Subtitle#-1", "Subtitle#0"},
       "Video#1", "Audio#2", "Subtitle#-1", true},
      {"two_audio.mkv", {320, 240}, "00:00:03", {"Video#0"}, {"Audio#1", "Audio#2"}, {}, "Video#0", "Audio#1", "",
       false},
      {"audio_s16.wav", {342, 217}, "00:00:02", {}, {"Audio#0"}, {}, "", "Audio#0", "", false},
      // The subtitle files beside it, by name after the file's own streams.
      {"srt_beside.mkv", {320, 240}, "00:00:05", {"Video#0"}, {},
       {"Subtitle#-1", "Subtitle#1 srt_beside.de.vtt", "Subtitle#2 srt_beside.fr.srt", "Subtitle#3 srt_beside.srt"},
       "Video#0", "", "Subtitle#-1", true},
  };
  for (const TCase& c : cases) {
    auto w = MakeWindow();
    ASSERT_TRUE(w->EnsureLibraries());
    ASSERT_TRUE(OpenAndWait(*w, Fixture(c.file))) << w->Player().LastError();
    EXPECT_EQ(w->Panel1->size(), c.panel) << c.file;
    EXPECT_EQ(QSize(w->Player().ScreenWidth(), w->Player().ScreenHeight()), c.panel) << c.file;
    EXPECT_EQ(w->Label2->text(), c.duration) << c.file;
    const auto items = [](QComboBox* list) {
      QStringList texts;
      for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
      return texts;
    };
    EXPECT_EQ(items(w->cboVideo), c.video) << c.file;
    EXPECT_EQ(items(w->cboAudio), c.audio) << c.file;
    EXPECT_EQ(items(w->cboSubtitle), c.subtitle) << c.file;
    EXPECT_EQ(w->cboVideo->currentText(), c.videoSelected) << c.file;
    EXPECT_EQ(w->cboAudio->currentText(), c.audioSelected) << c.file;
    EXPECT_EQ(w->cboSubtitle->currentText(), c.subtitleSelected) << c.file;
    EXPECT_EQ(w->cboAudio->isEnabled(), c.audio.size() >= 2) << c.file;
    EXPECT_EQ(w->cboSubtitle->isEnabled(), c.subtitleEnabled) << c.file;
    // The report, then the window's own line.
    const QStringList log = w->LogLines();
    const int line = log.indexOf(QRegularExpression("^duration: \\d+\\.\\d\\d, frame size: -?\\d+x-?\\d+$"));
    EXPECT_GT(line, 0) << log.join('\n').toStdString();
    w->Player().Stop(true);
  }
}

// Without OpenGL (Qt's offscreen platform has none) the window draws the
// pictures handed to it with QPainter: at the picture's display shape (the
// second file's pixels are not square), as large as the panel holds,
// centred, black around it; a larger panel a larger picture; nothing once
// playback stops.
TEST_F(WindowPlaybackTest, TheWindowDrawsThePicturesWithoutOpenGL) {
  struct TCase {
    const char* file;
    QSize panel;
    QRect picture;  // in the panel
  } const cases[] = {
      {"av_h264_aac.mp4", {320, 240}, {0, 0, 320, 240}},
      {"nonsquare.mkv", {352, 288}, {0, 45, 352, 198}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto w = MakeWindow();
    ASSERT_EQ(w->Panel1->Output(), voHost);
    EXPECT_FALSE(w->Panel1->DrawsWithOpenGL());
    ASSERT_TRUE(w->EnsureLibraries());
    ASSERT_TRUE(OpenAndWait(*w, Fixture(c.file))) << w->Player().LastError();
    ASSERT_EQ(w->Panel1->size(), c.panel);
    const auto shot = [&] { return w->Panel1->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const auto shows = [&](QRect picture) {
      const QImage image = shot();
      const QRect all = image.rect();
      // Black bands: the panel less the picture, one pixel in from its edges.
      const QRegion bands = QRegion(all) - QRegion(picture.adjusted(-1, -1, 1, 1));
      for (const QRect band : bands)
        if (test::Lit(image, band) > 0.01) return false;
      return test::Lit(image, picture.adjusted(2, 2, -2, -2)) > 0.5;
    };
    EXPECT_TRUE(WaitFor([&] { return shows(c.picture); }, 5s));
    // The picture's own pixels, the bars at the bottom across its width.
    if (c.picture == QRect(QPoint(0, 0), c.panel)) {
      EXPECT_TRUE(test::ShowsBars(shot()));
    }

    // Wider than the picture: bands left and right.
    w->resize(w->width() + 200, w->height());
    const QSize panel = w->Panel1->size();
    const int width = FitPicture(static_cast<double>(c.picture.width()) / c.picture.height(), panel).width();
    EXPECT_TRUE(WaitFor([&] { return shows(QRect((panel.width() - width) / 2, 0, width, panel.height())); }, 5s))
        << panel.width() << "x" << panel.height();

    w->btnStop->click();
    ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }));
    EXPECT_EQ(w->Panel1->ShownFrame(), nullptr);
    EXPECT_TRUE(WaitFor([&] { return test::Lit(shot()) == 0.0; }, 2s));
  }
}

TEST_F(WindowPlaybackTest, EndOfFileRewindsAndPausesThenPlayReopens) {
  // Named on the command line: the timer opens it, and it is the last file.
  auto w = MakeWindow({Fixture("av_h264_aac.mp4")});
  ASSERT_TRUE(WaitFor([&] { return LogIndex(w->LogLines(), "Play") >= 0; })) << w->LogLines().join('\n').toStdString();
  EXPECT_EQ(w->btnPause->text(), "Pause");
  ASSERT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }, 20s)) << w->LogLines().join('\n').toStdString();
  // The state lines (other threads' messages may come between them): "End",
  // then the pause's own "Pause", nothing else.
  QStringList states;
  for (const QString& line : w->LogLines())
    if (QStringList({"Play", "Pause", "Resume", "Step", "Stop", "End"}).contains(line)) states << line;
  const int end = states.indexOf("End");
  ASSERT_GE(end, 0) << w->LogLines().join('\n').toStdString();
  EXPECT_EQ(states.value(end + 1), "Pause")
      << w->LogLines().join('\n').toStdString();
  EXPECT_EQ(w->btnPause->text(), "Play");
  // Rewound: resumed, it plays from the start again.
  w->Player().PauseResume();
  EXPECT_TRUE(WaitFor([&] { return w->Label3->text().startsWith("00:00:00/"); }, 5s)) << w->Label3->text().toStdString();
  EXPECT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }, 10s));  // and ends again

  // "Play" opens the last file again, from the start: the open file stops first.
  const int before = w->LogLines().size();
  w->btnPause->click();
  EXPECT_TRUE(w->Timer1->isActive());
  ASSERT_TRUE(WaitFor([&] { return LogIndex(w->LogLines(), "Play", before) >= 0; }, 10s))
      << w->LogLines().join('\n').toStdString();
  EXPECT_LT(LogIndex(w->LogLines(), "Stop", before), LogIndex(w->LogLines(), "Play", before));
  EXPECT_TRUE(WaitFor([&] { return w->btnPause->text() == "Pause"; }));

  // Stop: logged, and the caption offers "Play" again.
  const int beforeStop = w->LogLines().size();
  w->btnStop->click();
  EXPECT_TRUE(WaitFor([&] { return w->btnPause->text() == "Play"; }));
  EXPECT_GE(LogIndex(w->LogLines(), "Stop", beforeStop), 0);
}

// The seek bar near the end of a wide video, then a narrower video opens:
// its smaller bar clamps the old value, which must not seek the new file (to
// its end, where it would stop at once).
TEST_F(WindowPlaybackTest, OpeningANarrowerVideoDoesNotSeekIt) {
  auto w = MakeWindow();
  ASSERT_TRUE(w->EnsureLibraries());
  ASSERT_TRUE(OpenAndWait(*w, Fixture("demo.mkv"))) << w->Player().LastError();
  const int wide = w->TrackBar1->maximum();
  w->TrackBar1->setValue(wide - 2);  // the user's seek near the end
  ASSERT_TRUE(OpenAndWait(*w, Fixture("av_h264_aac.mp4"))) << w->Player().LastError();
  ASSERT_LT(w->TrackBar1->maximum(), wide - 2) << "the new bar must be narrower";
  Pump(300ms);
  EXPECT_EQ(w->Player().GetStatistics().Seeks, 0u);
  EXPECT_EQ(w->TrackBar1->value(), 0);
  EXPECT_EQ(w->btnPause->text(), "Pause");
  EXPECT_TRUE(w->Label3->text().startsWith("00:00:00/")) << w->Label3->text().toStdString();
  w->Player().Stop(true);
}

TEST_F(WindowPlaybackTest, DroppedFileIsOpenedAndBecomesTheLastFile) {
  auto w = MakeWindow();
  const QString file = Fixture("audio_s16.wav");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file)});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(w.get(), &drop);
  EXPECT_TRUE(WaitFor([&] { return w->LastFile() == file; })) << w->LogLines().join('\n').toStdString();
  EXPECT_EQ(w->Duration(), 2'000'000);
  w->Player().Stop(true);

  // Something that is not a file is refused.
  QMimeData text;
  text.setText("hello");
  QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, {});
  QApplication::sendEvent(w.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

}  // namespace
}  // namespace kst

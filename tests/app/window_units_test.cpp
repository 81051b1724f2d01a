// The window's pieces that need no player: library extraction, the fit of
// the window to a video, texts, file names, the frame stamp, MPRIS's seek
// arithmetic, the picture's place and colours when the window draws it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include "app/command_line.h"
#include "app/embedded_libraries.h"
#include "app/fit_to_video.h"
#include "app/frame_stamp.h"
#include "app/library_extraction.h"
#include "app/mpris_adaptor.h"
#include "app/player_form.h"
#include "app/player_texts.h"
#include "app/video_view.h"
#include "playlist/folder_listing.h"
#include "support/test_support.h"

namespace kst {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> FolderContents(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct stat Stat(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(LibraryExtraction, WritesMissingAndStaleLibrariesAndLeavesMatchingOnesAlone) {
  const std::vector<std::string> names = LibraryFileNames();
  const std::vector<TEmbeddedFile> files = EmbeddedLibraries();
  const fs::path folder = fs::path(test::MakeTempDir("extract")) / "share" / "KSDLL";

  // A clean profile: the folder and its parents appear, every row is written
  // byte for byte, and nothing else is left there.
  ASSERT_EQ(ExtractLibraries(folder, names, files), names);
  EXPECT_EQ(FolderContents(folder), std::set<std::string>(names.begin(), names.end()));
  for (const TEmbeddedFile& file : files) {
    const std::vector<std::uint8_t> written = ReadFile(folder / file.Name);
    ASSERT_EQ(written.size(), file.Bytes.size()) << file.Name;
    EXPECT_TRUE(std::equal(written.begin(), written.end(), file.Bytes.begin())) << file.Name;
  }

  // Second start: nothing written, nothing touched.
  const struct stat avcodec = Stat(folder / names[0]);
  EXPECT_TRUE(ExtractLibraries(folder, names, files).empty());

  // One file deleted, another replaced by a different version (an upgrade
  // left the old one): both are written anew, the others stay untouched.
  const std::string deleted = "libavformat.so.59";
  const std::string replaced = "libswscale.so.6";
  fs::remove(folder / deleted);
  { std::ofstream(folder / replaced, std::ios::binary | std::ios::trunc) << "another version"; }
  const std::vector<std::string> rewritten = ExtractLibraries(folder, names, files);
  EXPECT_EQ(std::set<std::string>(rewritten.begin(), rewritten.end()), (std::set<std::string>{deleted, replaced}));
  const auto embedded = std::find_if(files.begin(), files.end(), [&](const TEmbeddedFile& f) { return f.Name == replaced; });
  ASSERT_NE(embedded, files.end());
  EXPECT_EQ(ReadFile(folder / replaced).size(), embedded->Bytes.size());
  EXPECT_EQ(Stat(folder / names[0]).st_ino, avcodec.st_ino);
  EXPECT_EQ(Stat(folder / names[0]).st_mtim.tv_nsec, avcodec.st_mtim.tv_nsec);
  EXPECT_EQ(FolderContents(folder), std::set<std::string>(names.begin(), names.end()));
}

TEST(LibraryExtraction, CarriesTheLibrariesTheBuildWasMadeAgainst) {
  const std::vector<TEmbeddedFile> files = EmbeddedLibraries();
  for (const std::string& name : LibraryFileNames()) {
    const auto file = std::find_if(files.begin(), files.end(), [&](const TEmbeddedFile& f) { return f.Name == name; });
    ASSERT_NE(file, files.end()) << "not embedded: " << name;
    // The system's copy, or the build's own forwarder.
    fs::path original = fs::path("/usr/lib/x86_64-linux-gnu") / name;
    if (name == "libmyutil.so") original = fs::path(KESTRUNE_LIB_DIR) / name;
    if (!fs::exists(original)) continue;
    EXPECT_EQ(ReadFile(original).size(), file->Bytes.size()) << name;
  }
}

TEST(LibraryExtraction, FailureNamesTheFileAndLeavesNoPartialFile) {
  const fs::path base = test::MakeTempDir("extract-fail");
  // A folder that cannot be made: a file stands where it should go.
  { std::ofstream(base / "blocked") << "x"; }
  EXPECT_THROW(ExtractLibraries(base / "blocked" / "KSDLL", LibraryFileNames(), EmbeddedLibraries()), EExtractionError);

  // A row the program does not carry: the rows before it are written whole.
  const std::vector<TEmbeddedFile> files = EmbeddedLibraries();
  try {
    ExtractLibraries(base / "KSDLL", {files[0].Name, "libmissing.so.1"}, files);
    FAIL() << "no error for a library the program does not carry";
  } catch (const EExtractionError& e) {
    EXPECT_NE(std::string(e.what()).find("libmissing.so.1"), std::string::npos) << e.what();
  }
  EXPECT_EQ(FolderContents(base / "KSDLL"), std::set<std::string>{files[0].Name});
}

TEST(FitToVideo, WindowAroundTheZoomedVideoCentredOnTheScreen) {
  // Margins of the shipped layout (panel 16 x 107 smaller than the client
  // area) and a classic frame of 4-pixel borders under a 19-pixel caption,
  // which make the window W' + 24 by H' + 134.
  const QSize margin(16, 107);
  const QMargins frame(4, 23, 4, 4);
  const QRect screen(0, 0, 1600, 1200);
  struct TCase {
    int w, h, zoom;
    double ratio;  // device pixels per logical pixel
    QMargins frame;
    QSize client;
    QPoint pos;
  } const cases[] = {
      {640, 480, 100, 1, frame, {656, 587}, {(1600 - 664) / 2, (1200 - 614) / 2}},
      {640, 480, 50, 1, frame, {336, 347}, {(1600 - 344) / 2, (1200 - 374) / 2}},
      {640, 480, 200, 1, frame, {1296, 1067}, {(1600 - 1304) / 2, (1200 - 1094) / 2}},
      {321, 241, 50, 1, frame, {176, 227}, {(1600 - 184) / 2, (1200 - 254) / 2}},
      // No window manager yet: no frame.
      {320, 240, 100, 1, QMargins(), {336, 347}, {(1600 - 336) / 2, (1200 - 347) / 2}},
      // Scaled screens: 100 % is one video pixel per device pixel.
      {1280, 720, 100, 2, QMargins(), {656, 467}, {(1600 - 656) / 2, (1200 - 467) / 2}},
      {1280, 720, 100, 1.5, QMargins(), {869, 587}, {(1600 - 869) / 2, (1200 - 587) / 2}},
      {640, 480, 200, 2, frame, {656, 587}, {(1600 - 664) / 2, (1200 - 614) / 2}},
      // Larger than the screen: the panel shrinks in the video's shape until
      // the window fits, by its width (1584 x 891) or by its height (1066 x 1066).
      {1920, 1080, 100, 1, QMargins(), {1600, 998}, {0, (1200 - 998) / 2}},
      {1000, 1000, 200, 1, frame, {1082, 1173}, {(1600 - 1090) / 2, 0}},
  };
  for (const TCase& c : cases) {
    const TWindowFit fit = FitToVideo(c.w, c.h, c.zoom, c.ratio, margin, c.frame, screen);
    EXPECT_EQ(fit.Client, c.client) << c.w << "x" << c.h << " at " << c.zoom << "% ratio " << c.ratio;
    EXPECT_EQ(fit.FramePos, c.pos) << c.w << "x" << c.h << " at " << c.zoom << "% ratio " << c.ratio;
  }
  // The area for windows of a second screen to the right of the first (a
  // panel at its top): its origin counts.
  EXPECT_EQ(FitToVideo(640, 480, 100, 1, margin, QMargins(), QRect(1600, 30, 1280, 994)).FramePos,
            QPoint(1600 + (1280 - 656) / 2, 30 + (994 - 587) / 2));
}

TEST(PlayerTexts, TimeText) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00:00"},     {2, "00:00:02"},       {59, "00:00:59"},     {61, "00:01:01"},      {3600, "01:00:00"},
      {86399, "23:59:59"}, {90000, "01:00:00"},   {-1, "00:00:00"},     {-3600, "00:00:00"},   {360000, "04:00:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(TimeText(seconds), text) << seconds;
}

TEST(PlayerTexts, StreamItemIndex) {
  const std::pair<const char*, std::optional<int>> numbers[] = {
      {"Video#0", 0},           {"Audio#12", 12},       {"Subtitle#-1", -1},
      {"Subtitle#3 film.srt", 3}, {"Video", std::nullopt}, {"", std::nullopt}};
  for (const auto& [item, index] : numbers) EXPECT_EQ(StreamItemIndex(item), index) << item;
  for (const char* bad : {"Audio#", "Audio#x", "Audio#1#2", "Audio# 1", "Audio#1.5", "Audio#99999999999"})
    EXPECT_THROW(StreamItemIndex(bad), EConvertError) << bad;
}

TEST(PlayerTexts, DialogFiltersInBothLetterCases) {
  const QStringList open = NameFilters(
      "Video/Audio Files|*.AVI;*.MKV;|Video Files|*.MKV;|All Files|*.*");
  ASSERT_EQ(open.size(), 3);
  EXPECT_EQ(open[0], "Video/Audio Files (*.AVI *.avi *.MKV *.mkv)");
  EXPECT_EQ(open[2], "All Files (*.*)");
  EXPECT_EQ(NameFilters("Bitmaps (*.bmp)|*.bmp|JPEG Image File |*.jpg;*.jpeg"),
            QStringList({"Bitmaps (*.bmp *.BMP)", "JPEG Image File (*.jpg *.JPG *.jpeg *.JPEG)"}));
}

// A folder dropped on the window plays the files the Open dialog offers as
// video and audio: the dialog's first filter and the folder's extensions
// are one list.
TEST(PlayerTexts, OpenDialogMediaFilterIsTheFolderListsExtensions) {
  const QString filter = QString::fromLatin1(kOpenDialogFilter).section('|', 1, 1);
  QStringList dialog = filter.split(';', Qt::SkipEmptyParts);
  for (QString& pattern : dialog) pattern.remove(0, 2);  // "*."
  QStringList folder;
  for (const std::string_view e : MediaExtensions()) folder << QString::fromLatin1(e.data(), static_cast<qsizetype>(e.size()));
  dialog.sort();
  folder.sort();
  EXPECT_EQ(dialog, folder);
  EXPECT_TRUE(IsMediaFileName("clip.Mkv"));
  EXPECT_FALSE(IsMediaFileName("list.m3u"));
}

TEST(FrameStamp, TimeAtTopLeftIconAtBottomRight) {
  TBitmap bitmap(320, 240);  // black
  QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
  icon.fill(QColor(255, 128, 0));
  StampFrame(bitmap, 1234567, icon);

  const QImage picture(bitmap.Bits(), 320, 240, bitmap.Stride(), QImage::Format_BGR888);
  const auto count = [&](QRect area, auto&& test) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) n += test(picture.pixelColor(x, y)) ? 1 : 0;
    return n;
  };
  const auto white = [](QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; };
  const auto orange = [](QColor c) { return c == QColor(255, 128, 0); };
  const auto lit = [](QColor c) { return c != QColor(Qt::black); };
  // White text starting 10 pixels in from the top left, nothing above or left of it.
  EXPECT_GT(count(QRect(10, 10, 200, 20), white), 100);
  EXPECT_EQ(count(QRect(0, 0, 320, 10), lit), 0);
  EXPECT_EQ(count(QRect(0, 0, 10, 240), lit), 0);
  // The icon exactly 10 pixels from the bottom-right corner, BGR order kept.
  EXPECT_EQ(count(QRect(320 - 42, 240 - 42, 32, 32), orange), 32 * 32);
  EXPECT_EQ(count(QRect(320 - 10, 0, 10, 240), lit), 0);
  EXPECT_EQ(count(QRect(0, 240 - 10, 320, 10), lit), 0);
}

// The window draws the picture where the component's SDL drawing does:
// as large as fits, centred, its sides even.
TEST(VideoView, PictureFitsItsAreaAsTheComponentPlacesIt) {
  struct TCase {
    double aspect;
    QSize area;
    QRect place;
  } const cases[] = {
      {16.0 / 9, {484, 293}, {0, 10, 484, 272}},     // bands above and below
      {4.0 / 3, {1280, 720}, {160, 0, 960, 720}},    // bands left and right
      {4.0 / 3, {320, 240}, {0, 0, 320, 240}},       // exactly
      {4.0 / 3, {321, 241}, {0, 0, 320, 241}},       // odd sides: the width even
      {0, {300, 100}, {100, 0, 100, 100}},           // no aspect: square pixels of a square
      {std::numeric_limits<double>::infinity(), {200, 100}, {50, 0, 100, 100}},  // nor an infinite one
      {2.35, {100, 1000}, {0, 479, 100, 42}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FitPicture(c.aspect, c.area), c.place) << c.aspect << " in " << c.area.width() << "x" << c.area.height();
}

// I420 to RGB by the frame's matrix and range: each set's colour bars (and
// a few mid tones, where a wrong range or matrix shows even when the bars
// clip alike) in its own YUV values come out as the colours, and each 2 x 2
// block of pixels takes its own chroma sample, also past the padding of
// lines wider than the picture and at an odd size.
TEST(VideoView, ConvertsI420ByItsMatrixAndRange) {
  struct TColour {
    std::uint8_t y, u, v;
    QRgb rgb;
  };
  struct TSet {
    const char* name;
    TColorMatrix matrix;
    bool fullRange;
    std::vector<TColour> colours;
  } const sets[] = {
      {"BT.601 limited",
       TColorMatrix::Bt601,
       false,
       {{16, 128, 128, 0x000000},
        {235, 128, 128, 0xFFFFFF},
        {81, 90, 240, 0xFF0000},
        {145, 54, 34, 0x00FF00},
        {41, 240, 110, 0x0000FF},
        {210, 16, 146, 0xFFFF00},
        {170, 166, 16, 0x00FFFF},
        {106, 202, 222, 0xFF00FF},
        {126, 128, 128, 0x808080}}},
      {"BT.709 limited",
       TColorMatrix::Bt709,
       false,
       {{16, 128, 128, 0x000000}, {235, 128, 128, 0xFFFFFF}, {63, 102, 240, 0xFF0000}, {173, 42, 26, 0x00FF00},
        {32, 240, 118, 0x0000FF}, {219, 16, 138, 0xFFFF00}, {188, 154, 16, 0x00FFFF}, {78, 214, 230, 0xFF00FF},
        {126, 128, 128, 0x808080}, {71, 128, 128, 0x404040}, {129, 85, 166, 0xC87828}, {109, 171, 90, 0x2878C8}}},
      {"BT.601 full range",
       TColorMatrix::Bt601,
       true,
       {{0, 128, 128, 0x000000}, {255, 128, 128, 0xFFFFFF}, {76, 85, 255, 0xFF0000}, {150, 44, 21, 0x00FF00},
        {29, 255, 107, 0x0000FF}, {226, 0, 149, 0xFFFF00}, {179, 171, 0, 0x00FFFF}, {105, 212, 235, 0xFF00FF},
        {128, 128, 128, 0x808080}, {64, 128, 128, 0x404040}, {135, 75, 175, 0xC87828}, {105, 181, 81, 0x2878C8}}},
      {"BT.709 full range",
       TColorMatrix::Bt709,
       true,
       {{0, 128, 128, 0x000000}, {255, 128, 128, 0xFFFFFF}, {54, 99, 255, 0xFF0000}, {182, 30, 12, 0x00FF00},
        {18, 255, 116, 0x0000FF}, {237, 0, 140, 0xFFFF00}, {201, 157, 0, 0x00FFFF}, {73, 226, 244, 0xFF00FF},
        {128, 128, 128, 0x808080}, {64, 128, 128, 0x404040}, {131, 79, 172, 0xC87828}, {109, 177, 84, 0x2878C8}}},
  };
  for (const TSet& set : sets) {
    SCOPED_TRACE(set.name);
    const std::vector<TColour>& colours = set.colours;
    // 3 x 3 pixels: four chroma blocks, the last row and column half ones.
    // Lines 8 and 4 bytes apart, their padding a colour that must not show.
    for (std::size_t first = 0; first < colours.size(); ++first) {
      const TColour* block[4];
      for (int b = 0; b < 4; ++b) block[b] = &colours[(first + static_cast<std::size_t>(b)) % colours.size()];
      std::uint8_t luma[3 * 8], u[2 * 4], v[2 * 4];
      std::memset(luma, 255, sizeof luma);
      std::memset(u, 0, sizeof u);
      std::memset(v, 255, sizeof v);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) luma[y * 8 + x] = block[(y / 2) * 2 + x / 2]->y;
      for (int b = 0; b < 4; ++b) {
        u[(b / 2) * 4 + b % 2] = block[b]->u;
        v[(b / 2) * 4 + b % 2] = block[b]->v;
      }
      TVideoFrame frame;
      frame.Width = frame.Height = 3;
      frame.Planes[0] = luma;
      frame.Planes[1] = u;
      frame.Planes[2] = v;
      frame.Strides[0] = 8;
      frame.Strides[1] = frame.Strides[2] = 4;
      frame.Matrix = set.matrix;
      frame.FullRange = set.fullRange;
      const QImage image = FrameImage(frame);
      ASSERT_EQ(image.size(), QSize(3, 3));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          const QRgb want = block[(y / 2) * 2 + x / 2]->rgb, got = image.pixel(x, y);
          EXPECT_TRUE(std::abs(qRed(got) - qRed(want)) <= 2 && std::abs(qGreen(got) - qGreen(want)) <= 2 &&
                      std::abs(qBlue(got) - qBlue(want)) <= 2)
              << "pixel " << x << "," << y << " of set " << first << ": " << std::hex << got << " for " << want;
        }
    }
  }
  // A picture without planes is no picture.
  EXPECT_TRUE(FrameImage(TVideoFrame{}).isNull());
}

// File names keep their bytes through a string, whatever they are; UTF-8
// reads as itself.
TEST(FileNames, BytesComeBackAsTheyWent) {
  const char* const names[] = {
      "/tmp/plain.mkv",
      "/tmp/caf\xc3\xa9 \xf0\x90\x82\x80.mkv",  // UTF-8: é, and a character whose low half is DC80
      "/tmp/caf\xe9.mkv",                        // Latin-1
      "/tmp/\xf0\x90\x82\x80\x80\xc3",            // the same character, a stray byte, a cut one
      "/tmp/\xc0\xaf \xed\xa0\x80",                // an overlong '/', an encoded surrogate
  };
  for (const char* name : names) {
    const QString text = FileNameFromBytes(name);
    EXPECT_EQ(FileNameBytes(text), QByteArray(name)) << name;
    if (QString::fromUtf8(name).toUtf8() == name) {
      EXPECT_EQ(text, QString::fromUtf8(name)) << name;
    }
  }
}

// MPRIS's relative Seek on a 10 s track: wherever the offset points,
// the seek lands inside the track.
TEST(MprisSeek, AnyOffsetLandsWithinTheTrack) {
  struct TTarget : IMprisTarget {
    std::int64_t At = 4'000'000;
    std::vector<std::int64_t> Seeks;
    TStatus MprisStatus() const override { return msPlaying; }
    std::int64_t MprisPositionUs() const override { return At; }
    TTrack MprisTrack() const override {
      TTrack track;
      track.LengthUs = 10'000'000;
      track.Number = 1;
      return track;
    }
    double MprisVolume() const override { return 1; }
    void MprisSetVolume(double) override {}
    void MprisPlay() override {}
    void MprisPause() override {}
    void MprisStop() override {}
    void MprisSeekTo(std::int64_t positionUs) override { Seeks.push_back(positionUs); }
    void MprisRaise() override {}
    void MprisQuit() override {}
  } target;
  QObject object;
  TMprisPlayer player(&object, target);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct TCase {
    std::int64_t offset, landing;
  } const cases[] = {
      {2'000'000, 6'000'000}, {-5'000'000, 0}, {7'000'000, 10'000'000}, {kMax, 10'000'000}, {kMin, 0},
  };
  for (const TCase& c : cases) {
    player.Seek(c.offset);
    ASSERT_FALSE(target.Seeks.empty());
    EXPECT_EQ(target.Seeks.back(), c.landing) << c.offset;
  }
}

}  // namespace
}  // namespace kst

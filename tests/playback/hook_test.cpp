// The frame hook and the snapshot on synthetic pictures: what the handler
// draws reaches the destination, a failing handler leaves it untouched with
// the log line, the hook stays off without a handler, sizes that change are
// followed, and the snapshot copies the picture on screen with its time.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/util/main_thread.h"
#include "engine/playback/bitmap_converter.h"
#include "engine/playback/control.h"
#include "engine/playback/decoder_setup.h"
#include "engine/playback/frame_hook.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/playback_engine.h"
#include "engine/playback/snapshot.h"
#include "engine/playback/subtitle_blend.h"
#include "engine/playback/video_decoder.h"
#include "engine/util/av_owners.h"
#include "playback/stream_support.h"
#include "support/test_support.h"

using namespace kst;
using namespace std::chrono_literals;

namespace {

// Colour conversions through the scaler are exact to within this.
constexpr int kTolerance = 2;

struct Rgb {
  int r, g, b;
};
// Far from grey and not symmetric in its channels, so a swapped byte order shows.
constexpr Rgb kOrange{230, 120, 20};

// The engine's host as the component is one: log lines are handed to the
// user-interface thread, the hook runs when switched on with a handler.
class THookHost : public IPlaybackHost {
 public:
  // The last error is stored at once on the calling thread; only the OnLog call is handed over.
  // The lambda borrows kind and message by reference, so it relies on CallOnMainThread returning
  // after the lambda has run. A caller on another thread therefore stands still until the main
  // thread serves its calls.
  void Log(TLogType kind, const std::string& message, bool setLastError) override {
    if (setLastError) lastError = message;
    if (OnLog) CallOnMainThread([&] { OnLog(kind, message); });
  }
  void SetLastError(const std::string& text) override { lastError = text; }
  void ReportPosition(std::int64_t) override {}
  void ReportState(TPlayState) override {}
  TAudioVolume AudioVolume() const override { return 128; }
  bool Mute() const override { return false; }
  void GetScreenSize(int& width, int& height) const override { width = height = 0; }
  void SetScreenSize(int, int) override {}
  // Both the switch and a handler are needed: CallHook calls OnHook without a check, and an empty
  // std::function would throw std::bad_function_call.
  bool HookActive() const override { return HookOn && OnHook; }
  // Whatever OnHook throws passes through here unchanged. The tests with throwing handlers need
  // that, since they check how HookPicture deals with it.
  void CallHook(TBitmap& bitmap, std::int64_t ptsUs) override { OnHook(bitmap, ptsUs); }
  bool LogListened() const override { return static_cast<bool>(OnLog); }

  std::function<void(TLogType, const std::string&)> OnLog;
  std::function<void(TBitmap&, std::int64_t)> OnHook;
  bool HookOn = false;
  std::string lastError;
};

// A planar YUV 4:2:0 picture in test memory, every sample FILL.
struct Yuv420 {
  int width, height;
  std::vector<std::uint8_t> plane[3];
  // The chroma planes are halved in both directions and rounded up, so odd sizes keep their last
  // column and row: 5 x 3 gives 15 luma samples and 3 x 2 = 6 in each chroma plane.
  Yuv420(int w, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v) : width(w), height(h) {
    plane[0].assign(static_cast<std::size_t>(w) * h, y);
    plane[1].assign(static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2), u);
    plane[2].assign(plane[1].size(), v);
  }
  // The view borrows the plane memory, so it must not outlive this object. Writing through it
  // changes the planes, which is how a test sees what reached its destination. Lines are packed
  // without padding: the line size is the plane's width.
  TPictureView View() {
    TPictureView view;
    for (int i = 0; i < 3; ++i) {
      view.Data[i] = plane[i].data();
      view.Linesize[i] = i == 0 ? width : (width + 1) / 2;
    }
    return view;
  }
  // Every sample of all three planes is compared, so a conversion that stops short of the last row
  // or column fails as surely as a wrong colour.
  bool AllNear(int y, int u, int v, int tolerance) const {
    const int want[3] = {y, u, v};
    for (int p = 0; p < 3; ++p)
      for (std::uint8_t s : plane[p])
        if (std::abs(s - want[p]) > tolerance) return false;
    return true;
  }
  bool AllEqual(std::uint8_t y, std::uint8_t u, std::uint8_t v) const { return AllNear(y, u, v, 0); }
};

// A decoded-frame record over a test picture (it owns no buffers).
struct Frame {
  // Declared before the frame, which points into it: the samples are made first and, as members
  // are destroyed in reverse, released last.
  Yuv420 picture;
  AVFramePtr frame;
  Frame(int w, int h, Rgb colour)
      : picture(w, h, static_cast<std::uint8_t>(RgbToY(colour.r, colour.g, colour.b)),
                static_cast<std::uint8_t>(RgbToU(colour.r, colour.g, colour.b)),
                static_cast<std::uint8_t>(RgbToV(colour.r, colour.g, colour.b))),
        frame(ff::av_frame_alloc()) {
    // Only pointers and line sizes are copied and no buffer reference is set, so freeing the
    // AVFrame leaves the samples to the picture member.
    const TPictureView view = picture.View();
    for (int i = 0; i < 3; ++i) {
      frame->data[i] = view.Data[i];
      frame->linesize[i] = view.Linesize[i];
    }
    // av_frame_alloc gives a frame without size or format; these fields have to agree with the
    // planes set above.
    frame->width = w;
    frame->height = h;
    frame->format = AV_PIX_FMT_YUV420P;
  }
};

void Fill(TBitmap& bitmap, Rgb colour) {
  for (int r = 0; r < bitmap.Height(); ++r)
    for (int x = 0; x < bitmap.Width(); ++x) {
      // Three bytes a pixel in the order blue, green, red: pixel 2 of a row starts at byte 6. Each
      // row is looked up through ScanLine, so nothing is assumed about how rows lie in memory.
      std::uint8_t* p = bitmap.ScanLine(r) + 3 * x;
      p[0] = static_cast<std::uint8_t>(colour.b);
      p[1] = static_cast<std::uint8_t>(colour.g);
      p[2] = static_cast<std::uint8_t>(colour.r);
    }
}

// A bitmap without rows or columns passes, because there is nothing to compare. A test that must
// rule that out checks the size as well.
bool BitmapNear(const TBitmap& bitmap, Rgb colour, int tolerance) {
  for (int r = 0; r < bitmap.Height(); ++r)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const std::uint8_t* p = bitmap.ScanLine(r) + 3 * x;
      if (std::abs(p[0] - colour.b) > tolerance || std::abs(p[1] - colour.g) > tolerance ||
          std::abs(p[2] - colour.r) > tolerance)
        return false;
    }
  return true;
}

class FrameHook : public ::testing::Test {
 protected:
  // Runs on the test's own thread, which so becomes the main thread. The libraries are loaded
  // before a test body makes a Frame, whose constructor already calls av_frame_alloc.
  void SetUp() override {
    kst::test::LoadSystemLibraries();
    SetMainThread();  // the thread log lines are handed to
    // Stands for tests that expect errors or none at all. Tests that need something else replace
    // OnLog in their body.
    player.OnLog = [this](TLogType type, const std::string& msg) {
      EXPECT_EQ(type, ltError);
      logged.push_back(msg);
    };
  }
  // Hooks one picture, with pts in seconds. True means the destination was filled from the
  // handler's bitmap; false leaves the picture to the standard conversion. The size is taken from
  // the destination, so frame and destination must be equally large. Height is passed before
  // width, and as both are ints a swap would still compile.
  bool Hook(Frame& frame, Yuv420& destination, double pts = 1.5) {
    return HookPicture(player, converter, startUs, frame.frame.get(), destination.View(), pts, destination.height,
                       destination.width, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P);
  }

  THookHost player;
  // The video decoder's own, kept from picture to picture.
  BitmapConverter converter;
  std::int64_t startUs = 0;  // the file's start
  std::vector<std::string> logged;
};

TEST_F(FrameHook, WhatTheHandlerDrawsBecomesThePicture) {
  // Grey has equal channels, so the check inside the handler cannot show a swapped byte order. The
  // orange drawn afterwards does, once it is compared in the destination.
  Frame frame(64, 48, {128, 128, 128});
  Yuv420 destination(64, 48, 1, 2, 3);
  player.HookOn = true;
  int calls = 0;
  player.OnHook = [&](TBitmap& bitmap, std::int64_t pts) {
    ++calls;
    // The default pts of 1.5 s, in microseconds, less a file start of 0.
    EXPECT_EQ(pts, 1500000);
    EXPECT_EQ(bitmap.Width(), 64);
    EXPECT_EQ(bitmap.Height(), 48);
    EXPECT_TRUE(BitmapNear(bitmap, {128, 128, 128}, kTolerance)) << "the decoded picture, as BGR";
    EXPECT_FALSE(bitmap.Canvas().try_lock()) << "the canvas is locked for the handler";
    Fill(bitmap, kOrange);
  };
  ASSERT_TRUE(Hook(frame, destination));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(destination.AllNear(RgbToY(kOrange.r, kOrange.g, kOrange.b), RgbToU(kOrange.r, kOrange.g, kOrange.b),
                                  RgbToV(kOrange.r, kOrange.g, kOrange.b), kTolerance));
  EXPECT_TRUE(logged.empty());
}

TEST_F(FrameHook, PictureTimeIsMicrosecondsFromTheFileStart) {
  struct Case {
    double pts;
    std::int64_t start, expected;
  };
  // 1.5 s less a start of 250000 gives 1250000. The two tiny times are 0.5 and 1.5 microseconds
  // and go to the even neighbour, 0 and 2; rounding halves up would give 1 and 2, cutting off 0
  // and 1. A picture before the file's start keeps its negative time.
  const Case cases[] = {{1.5, 0, 1500000}, {1.5, 250000, 1250000}, {0.0000005, 0, 0}, {0.0000015, 0, 2},
                        {0.0, 1400000, -1400000}};
  for (const Case& c : cases) EXPECT_EQ(PictureTimeUs(c.pts, c.start), c.expected) << c.pts << " - " << c.start;

  startUs = 1400000;
  Frame frame(16, 16, {0, 0, 0});
  Yuv420 destination(16, 16, 0, 0, 0);
  std::int64_t seen = -1;
  player.HookOn = true;
  player.OnHook = [&](TBitmap&, std::int64_t pts) { seen = pts; };
  // 2.9 s less the start of 1.4 s is 1.5 s. The result of the call does not matter here, only the
  // time the handler saw; -1 would mean it was not called.
  Hook(frame, destination, 2.9);
  EXPECT_EQ(seen, 1500000);
}

TEST_F(FrameHook, AThrowingHandlerIsLoggedAndThePictureLeftToTheStandardConversion) {
  struct Case {
    std::function<void()> raise;
    std::string message;
  };
  // Something derived from std::exception is logged with its what() text. Other thrown values,
  // such as an int, carry no text and get the fixed wording.
  const Case cases[] = {
      {[] { throw std::runtime_error("pen broke"); }, "Error occurs OnHook: pen broke"},
      {[] { throw 42; }, "Error occurs OnHook: unknown exception"},
  };
  player.HookOn = true;
  for (const Case& c : cases) {
    logged.clear();
    Frame frame(32, 32, {128, 128, 128});
    Yuv420 destination(32, 32, 7, 8, 9);
    TBitmap* drawnOn = nullptr;
    player.OnHook = [&](TBitmap& bitmap, std::int64_t) {
      drawnOn = &bitmap;
      // The drawing is finished before the throw, so a bitmap copied in spite of the error would
      // show as orange in the destination.
      Fill(bitmap, kOrange);
      c.raise();
    };
    EXPECT_FALSE(Hook(frame, destination));
    EXPECT_EQ(logged, std::vector<std::string>{c.message});
    EXPECT_TRUE(destination.AllEqual(7, 8, 9)) << "destination untouched";
    ASSERT_NE(drawnOn, nullptr);
    // The bitmap can still be reached because the fixture's converter keeps it after the call. The
    // lock taken by this check is given back at once, as the next case goes through the same
    // converter.
    EXPECT_TRUE(drawnOn->Canvas().try_lock()) << "canvas unlocked after the error";
    drawnOn->Canvas().unlock();
  }
  // A failing handler is logged without becoming the player's last error.
  EXPECT_EQ(player.lastError, "");
}

TEST_F(FrameHook, MessagesOfTheDecoderThreadReachOnLogOnTheUserInterfaceThread) {
  std::vector<std::thread::id> logThreads;
  player.OnLog = [&](TLogType, const std::string& msg) {
    logThreads.push_back(std::this_thread::get_id());
    logged.push_back(msg);
  };
  player.HookOn = true;
  player.OnHook = [](TBitmap&, std::int64_t) { throw std::runtime_error("late"); };
  Frame frame(16, 16, {128, 128, 128});
  Yuv420 destination(16, 16, 7, 8, 9);
  std::atomic<bool> done{false};
  // Starts as true so that only the hook's own result can make it false. It is a plain bool
  // because this thread reads it after join, which orders the two accesses.
  bool filled = true;
  std::thread decoder([&] {
    filled = Hook(frame, destination);
    done = true;
  });
  // Serving calls here is what lets the decoder thread finish: it waits inside Log until this
  // thread has run OnLog. Joining straight away would leave both waiting.
  const auto end = std::chrono::steady_clock::now() + 60s;  // watchdog
  while (!done && std::chrono::steady_clock::now() < end) ServeMainThreadFor(10ms);
  decoder.join();
  EXPECT_FALSE(filled);
  EXPECT_EQ(logged, std::vector<std::string>{"Error occurs OnHook: late"});
  EXPECT_EQ(logThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(FrameHook, WithoutALogHandlerAnErrorIsIgnoredAndTheBitmapUsed) {
  // With no handler LogListened answers false. The same throw that makes Hook return false in the
  // tests above then leaves the result true and the drawn orange in use.
  player.OnLog = nullptr;
  player.HookOn = true;
  player.OnHook = [&](TBitmap& bitmap, std::int64_t) {
    Fill(bitmap, kOrange);
    throw std::runtime_error("ignored");
  };
  Frame frame(32, 32, {128, 128, 128});
  Yuv420 destination(32, 32, 7, 8, 9);
  EXPECT_TRUE(Hook(frame, destination));
  EXPECT_TRUE(destination.AllNear(RgbToY(kOrange.r, kOrange.g, kOrange.b), RgbToU(kOrange.r, kOrange.g, kOrange.b),
                                  RgbToV(kOrange.r, kOrange.g, kOrange.b), kTolerance));
}

TEST_F(FrameHook, StaysOffWithoutHandlerOrSwitch) {
  Frame frame(16, 16, {128, 128, 128});
  Yuv420 destination(16, 16, 7, 8, 9);
  // The two halves of HookActive are tested in turn: first the switch without a handler, then a
  // handler without the switch.
  player.HookOn = true;  // no handler
  EXPECT_FALSE(Hook(frame, destination));
  EXPECT_EQ(converter.Bitmap, nullptr) << "nothing converted, no bitmap made";
  int calls = 0;
  player.HookOn = false;
  player.OnHook = [&](TBitmap&, std::int64_t) { ++calls; };
  EXPECT_FALSE(Hook(frame, destination));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(destination.AllEqual(7, 8, 9));
}

TEST_F(FrameHook, FollowsAFrameSizeChange) {
  player.HookOn = true;
  std::vector<std::pair<int, int>> sizes;
  player.OnHook = [&](TBitmap& bitmap, std::int64_t) {
    sizes.emplace_back(bitmap.Width(), bitmap.Height());
    Fill(bitmap, kOrange);
  };
  // One converter serves all three steps, first shrinking and then growing beyond the first size,
  // so a bitmap or scaler kept from an earlier step would show.
  const std::pair<int, int> steps[] = {{64, 48}, {32, 16}, {96, 64}};
  for (const auto& [w, h] : steps) {
    Frame frame(w, h, {128, 128, 128});
    Yuv420 destination(w, h, 7, 8, 9);
    ASSERT_TRUE(Hook(frame, destination));
    EXPECT_TRUE(destination.AllNear(RgbToY(kOrange.r, kOrange.g, kOrange.b), RgbToU(kOrange.r, kOrange.g, kOrange.b),
                                    RgbToV(kOrange.r, kOrange.g, kOrange.b), kTolerance))
        << w << "x" << h;
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{64, 48}, {32, 16}, {96, 64}}));
}

TEST_F(FrameHook, ConverterCopiesAnRgbPictureAsItIs) {
  BitmapConverter converter;
  ResetConverter(converter);
  // Each line has 8 * 3 = 24 bytes of pixels and 5 of padding, together 29, and three lines make
  // 87 bytes. The pixel bytes count from 0 to 71 while the padding stays 0, so a copy that stepped
  // by 24 would be wrong from the second row on.
  std::vector<std::uint8_t> rgb(8 * 3 * 3 + 5 * 3, 0);  // 8 x 3 pixels, line size 29
  TPictureView view;
  view.Data[0] = rgb.data();
  view.Linesize[0] = 29;
  for (int r = 0; r < 3; ++r)
    for (int b = 0; b < 24; ++b) rgb[r * 29 + b] = static_cast<std::uint8_t>(r * 24 + b);
  ASSERT_TRUE(PictureToBitmap(converter, view, AV_PIX_FMT_BGR24, 8, 3));
  // The converter points at the caller's view itself, not at a copy, so the view has to live as
  // long as Current is used.
  EXPECT_EQ(converter.Current, &view);
  EXPECT_EQ(converter.Buffer, nullptr) << "no conversion buffer needed";
  for (int r = 0; r < 3; ++r) EXPECT_EQ(std::memcmp(converter.Bitmap->ScanLine(r), rgb.data() + r * 29, 24), 0) << r;
}

// ---- Snapshot

// The fixture's video size, which the decoder reports at open.
constexpr int kFrameWidth = 320, kFrameHeight = 240;

class Snapshot : public kst::test::stream::EngineSuite {
 protected:
  // The component's CurrentPicture: the open file's video decoder (none
  // unless open) and the component's converter, under the component's guard.
  TBitmap& CurrentPicture(std::int64_t& pts) {
    // The guard covers the filling only. The returned bitmap belongs to the converter and is read
    // after the lock is gone, so its contents hold until the next snapshot.
    std::unique_lock lock(guard);
    return SnapshotPicture(open ? &video : nullptr, startUs, converter, pts);
  }
  TBitmap& CurrentPicture() {
    std::int64_t pts = 0;
    return CurrentPicture(pts);
  }
  // The decoder opened on the fixture's video stream as the engine opens it.
  // No packet is queued, so its thread only waits and every picture on
  // screen is the test's.
  void OpenVideo() {
    AVFormatContext* ic = kst::test::stream::OpenInput(kst::test::Fixture("video_only.mkv"), input);
    ASSERT_NE(ic, nullptr);
    AVStream* found = nullptr;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) found = ic->streams[i];
    ASSERT_NE(found, nullptr);
    AVStream& stream = *found;
    TOpenedDecoder decoder = OpenDecoder(stream, options);
    ASSERT_NE(decoder.Codec, nullptr);
    // The file start is handed over here, so a test that wants one sets startUs before it calls
    // OpenVideo.
    ASSERT_TRUE(video.Open(stream, std::move(decoder.Codec), startUs));
    ASSERT_EQ(video.FrameWidth(), kFrameWidth);
    ASSERT_EQ(video.FrameHeight(), kFrameHeight);
    // Set last: CurrentPicture passes the decoder on only after every check above has held.
    open = true;
  }
  // Puts a W x H picture holding COLOUR on screen, as the decoder queues it
  // and the presenter shows it.
  void ShowPicture(int width, int height, Rgb colour, double pts) {
    TPictureQueue& pictures = video.Pictures();
    TOverlay* back = pictures.Back(width, height);
    ASSERT_NE(back, nullptr);
    const TPictureView view = OverlayAsPicture(*back);
    const int values[3] = {RgbToY(colour.r, colour.g, colour.b), RgbToU(colour.r, colour.g, colour.b),
                           RgbToV(colour.r, colour.g, colour.b)};
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? height : (height + 1) / 2;
      const int cols = p == 0 ? width : (width + 1) / 2;
      // Only the visible columns are filled, while rows advance by the overlay's own line size,
      // which may be larger than the width.
      for (int r = 0; r < rows; ++r) std::memset(view.Data[p] + r * view.Linesize[p], values[p], cols);
    }
    // The samples are complete before the picture is queued. It has to stay readable after
    // ShowQueued and Free, since the tests take their snapshot only then.
    ASSERT_TRUE(pictures.Queue(TQueuedPicture{pts, 0, false}));
    pictures.ShowQueued();
    pictures.Free();
  }

  THookHost player;
  TPlaybackOptions options;
  AVInputContextPtr input;  // outlives the decoder, which lets its stream go
  TControl control;
  TMasterClock clock{control, 0, scPerPicture, nullptr};
  PlaybackCounters counters;
  // Declared after the objects it is built on, so it is destroyed before them.
  TVideoDecoder video{player, options, control, clock, counters, nullptr};
  std::int64_t startUs = 0;
  bool open = false;
  BitmapConverter converter;
  std::mutex guard;
};

TEST_F(Snapshot, WithoutAFileOrWithoutVideoIsEmptyWithoutTime) {
  std::int64_t pts = 0;
  TBitmap& none = CurrentPicture(pts);
  EXPECT_TRUE(none.Empty());
  // The time was preset to 0, so -1 shows that the call itself reported that there is none.
  EXPECT_EQ(pts, -1);
  open = true;  // a file with sound only: its video decoder never opened
  pts = 0;
  EXPECT_TRUE(CurrentPicture(pts).Empty());
  EXPECT_EQ(pts, -1);
  // The engine's snapshot without an open file.
  TSnapshotBuffer buffer;
  pts = 0;
  EXPECT_TRUE(TPlaybackEngine::Snapshot(nullptr, buffer, pts).Empty());
  EXPECT_EQ(pts, -1);
}

TEST_F(Snapshot, CopiesThePictureOnScreenWithItsTime) {
  startUs = 500000;
  OpenVideo();
  ShowPicture(kFrameWidth, kFrameHeight, kOrange, 2.0);
  std::int64_t pts = 0;
  TBitmap& bitmap = CurrentPicture(pts);
  // Shown at 2.0 s in a file that starts at 0.5 s: 2000000 - 500000.
  EXPECT_EQ(pts, 1500000);
  ASSERT_EQ(bitmap.Width(), kFrameWidth);
  ASSERT_EQ(bitmap.Height(), kFrameHeight);
  EXPECT_TRUE(BitmapNear(bitmap, kOrange, kTolerance));
  EXPECT_EQ(&CurrentPicture(pts), &bitmap) << "the converter's bitmap, reused";
  EXPECT_EQ(&CurrentPicture(), &bitmap);
}

TEST_F(Snapshot, BeforeTheFirstPictureIsBlackAtTheFrameSize) {
  startUs = 250000;
  OpenVideo();
  std::int64_t pts = 0;
  TBitmap& bitmap = CurrentPicture(pts);
  // With nothing shown yet the picture time counts as 0, and 0 less the start of 250000 is
  // negative.
  EXPECT_EQ(pts, -250000);
  EXPECT_EQ(bitmap.Width(), kFrameWidth);
  EXPECT_EQ(bitmap.Height(), kFrameHeight);
  EXPECT_TRUE(BitmapNear(bitmap, {0, 0, 0}, 0));
}

TEST_F(Snapshot, TakesThePicturesOwnSizeWhenTheDecoderMovedOn) {
  // The decoder already reports the next size; the overlay still holds the old one.
  OpenVideo();
  // The decoder still reports 320 x 240 while the overlay is 32 x 16. The size must come from the
  // overlay, or the copy would read beyond its planes.
  ShowPicture(32, 16, kOrange, 1.0);
  std::int64_t pts = 0;
  TBitmap& bitmap = CurrentPicture(pts);
  EXPECT_EQ(bitmap.Width(), 32);
  EXPECT_EQ(bitmap.Height(), 16);
  EXPECT_TRUE(BitmapNear(bitmap, kOrange, kTolerance));
}

TEST_F(Snapshot, IsTakenWhileAHookLogsWithoutDeadlock) {
  // The decoder hooks its next picture into an overlay of its own; a
  // failing hook hands its message to this thread and waits. A snapshot
  // taken meanwhile must not wait for the decoder.
  OpenVideo();
  ShowPicture(kFrameWidth, kFrameHeight, kOrange, 1.0);
  std::vector<std::string> logged;
  player.OnLog = [&](TLogType, const std::string& msg) { logged.push_back(msg); };
  // Tells this thread that the handler has been entered. A promise can be set only once, which
  // fits the single picture hooked here.
  std::promise<void> inHandler;
  player.HookOn = true;
  player.OnHook = [&](TBitmap&, std::int64_t) {
    inHandler.set_value();
    throw std::runtime_error("late");
  };
  Frame frame(32, 32, {128, 128, 128});
  std::atomic<bool> decoderDone{false};
  std::thread decoder([&] {
    // A converter of its own, because this thread uses the fixture's for the snapshot at the same
    // time.
    BitmapConverter hookConverter;
    std::unique_ptr<TOverlay> back = CreateOverlay(32, 32);
    HookPicture(player, hookConverter, startUs, frame.frame.get(), OverlayAsPicture(*back), 1.0, 32, 32,
                AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P);
    decoderDone = true;
  });
  // A hang is a failure: end the program rather than wait for ever.
  std::promise<void> finished;
  std::thread watchdog([f = finished.get_future()]() mutable {
    if (f.wait_for(60s) != std::future_status::ready) {
      std::fprintf(stderr, "snapshot and logging hook deadlocked\n");
      std::abort();
    }
  });
  // From here on the decoder thread can get no further than its log message, as this thread serves
  // no calls until the snapshot is taken. A snapshot that needed something the decoder holds would
  // hang here.
  inHandler.get_future().wait();
  std::int64_t pts = 0;
  TBitmap& bitmap = CurrentPicture(pts);
  // Only now does this thread take the hook's message.
  while (!decoderDone) ServeMainThreadFor(10ms);
  decoder.join();
  // Releases the watchdog before it is joined; otherwise the join would last until its 60 s ran
  // out and it ended the program.
  finished.set_value();
  watchdog.join();
  EXPECT_TRUE(decoderDone);
  EXPECT_EQ(logged, std::vector<std::string>{"Error occurs OnHook: late"});
  EXPECT_EQ(pts, 1000000);
  EXPECT_TRUE(BitmapNear(bitmap, kOrange, kTolerance)) << "the overlay, left untouched by the failed hook";
}

}  // namespace

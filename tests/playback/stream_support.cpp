/*
 * Shared support for playback tests: it starts SDL headless, records what an engine reports,
 * drives an engine step by step, and builds media input by hand. A fixture loads the libraries and
 * starts SDL once per suite, then marks the calling thread as the main one before each test.
 * ServeUntil polls a condition on that thread while letting queued main-thread work run. TFakeHost
 * guards its records with one mutex, because reports and test queries may come from different
 * threads. ReadStreamPackets builds on OpenInput, whose caller keeps ownership of the input.
 */
#include "playback/stream_support.h"

#include <stdlib.h>

#include <cstring>
#include <thread>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/media_input.h"
#include "engine/util/main_thread.h"
#include "support/test_support.h"

namespace kst::test::stream {

// The zero passed to setenv keeps a driver already chosen in the environment. Both variables must
// be set before SDL_Init, which picks the drivers, and the libraries loaded before the first sdl
// call.
void EngineSuite::SetUpTestSuite() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  LoadSystemLibraries();
  sdl::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(sdl::SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO), 0) << sdl::SDL_GetError();
}

void EngineSuite::TearDownTestSuite() {
  if (sdl::SDL_Quit) sdl::SDL_Quit();
}

void EngineSuite::SetUp() { SetMainThread(); }

bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds watchdog) {
  const auto until = std::chrono::steady_clock::now() + watchdog;
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // watchdog. Each round serves for about 5 ms, so a timeout can be noticed slightly late.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    ServeMainThreadFor(std::chrono::milliseconds(5));
  }
  return true;
}

void TFakeHost::Log(TLogType, const std::string& message, bool setLastError) {
  std::lock_guard lock(mutex_);
  messages_.push_back(message);
  if (setLastError) lastError_ = message;
}

void TFakeHost::SetLastError(const std::string& text) {
  std::lock_guard lock(mutex_);
  lastError_ = text;
}

void TFakeHost::ReportPosition(std::int64_t positionUs) {
  std::lock_guard lock(mutex_);
  positions_.push_back(positionUs);
}

void TFakeHost::ReportState(TPlayState state) {
  std::lock_guard lock(mutex_);
  states_.push_back(state);
}

void TFakeHost::GetScreenSize(int& width, int& height) const {
  std::lock_guard lock(mutex_);
  // Both values are copied under one lock, so a caller never gets the width of one size with the
  // height of another.
  width = screenWidth_;
  height = screenHeight_;
}

void TFakeHost::SetScreenSize(int width, int height) {
  std::lock_guard lock(mutex_);
  screenWidth_ = width;
  screenHeight_ = height;
}

std::vector<std::string> TFakeHost::Messages() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so a test can iterate it while further messages arrive.
  return messages_;
}

std::size_t TFakeHost::Count(const std::string& text) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Counts whole-message matches, not substrings; each true comparison adds 1.
  for (const std::string& m : messages_) n += m == text;
  return n;
}

std::string TFakeHost::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

std::vector<std::int64_t> TFakeHost::Positions() const {
  std::lock_guard lock(mutex_);
  return positions_;
}

std::size_t TFakeHost::StateCount(TPlayState state) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (TPlayState s : states_) n += s == state;
  return n;
}

TPlaybackOptions OptionsFor(const std::string& fileName) {
  TPlaybackOptions options;
  options.FileName = fileName;
  return options;
}

TDrivenEngine::TDrivenEngine(IPlaybackHost& host, const std::string& fileName)
    : TDrivenEngine(host, OptionsFor(fileName)) {}

TDrivenEngine::TDrivenEngine(IPlaybackHost& host, const TPlaybackOptions& options)
    : engine_(TPlaybackEngine::Create(host, options)) {
  // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
  // used in a constructor. The destructor accordingly checks for a null engine.
  EXPECT_TRUE(engine_) << "the engine could not be made";
}

TDrivenEngine::~TDrivenEngine() {
  if (engine_) engine_->Close();
}

void TDrivenEngine::Start() { ASSERT_TRUE(engine_->Start(false)); }

// The engine's own wait serves hand-overs; the program's watchdog guards a hang.
bool TDrivenEngine::WaitOpened() { return engine_->WaitOpened(); }

AVSubtitle MakeSubtitle(std::uint32_t startMs, std::uint32_t endMs, int x, int y, int w, int h, std::uint32_t ayuv) {
  AVSubtitle sub{};
  sub.format = 0;
  sub.start_display_time = startMs;
  sub.end_display_time = endMs;
  sub.num_rects = 1;
  sub.rects = static_cast<AVSubtitleRect**>(ff::av_mallocz(sizeof(AVSubtitleRect*)));
  AVSubtitleRect* rect = static_cast<AVSubtitleRect*>(ff::av_mallocz(sizeof(AVSubtitleRect)));
  sub.rects[0] = rect;
  rect->x = x;
  rect->y = y;
  rect->w = w;
  rect->h = h;
  rect->nb_colors = 1;
  rect->linesize[0] = w;
  // One byte per pixel with no row padding: 4 x 2 takes 8 bytes. Zero filling makes each index 0,
  // so the single palette entry colours them all. Widening w first keeps the product out of int
  // arithmetic.
  rect->data[0] = static_cast<std::uint8_t*>(ff::av_mallocz(static_cast<std::size_t>(w) * h));
  rect->data[1] = static_cast<std::uint8_t*>(ff::av_mallocz(4));
  std::memcpy(rect->data[1], &ayuv, 4);
  return sub;
}

std::vector<AVPacketPtr> ReadStreamPackets(const std::string& fileName, int streamIndex, int maxPackets) {
  std::vector<AVPacketPtr> packets;
  AVInputContextPtr input;
  AVFormatContext* ic = OpenInput(fileName, input);
  if (!ic) return packets;
  // Only packets of the wanted stream count towards the limit; others are freed as their owner
  // leaves scope. End of file and read errors both stop the loop, returning what was gathered.
  while (static_cast<int>(packets.size()) < maxPackets) {
    AVPacketPtr packet(ff::av_packet_alloc());
    if (ff::av_read_frame(ic, packet.get()) < 0) break;
    if (packet->stream_index == streamIndex) packets.push_back(std::move(packet));
  }
  return packets;
}

AVFormatContext* OpenInput(const std::string& fileName, AVInputContextPtr& owner) {
  const AVIOInterruptCB none{nullptr, nullptr};
  EXPECT_EQ(OpenMediaInput(fileName, TInputOptions{}, none, owner), 0) << fileName;
  // The returned pointer is borrowed from owner and is valid only while owner holds the input.
  if (!owner) return nullptr;
  EXPECT_GE(ff::avformat_find_stream_info(owner.get(), nullptr), 0);
  // Probing a short file can reach its end and leave this flag set; clearing it keeps later checks
  // from taking the input as finished.
  if (owner->pb) owner->pb->eof_reached = 0;  // as the read thread does
  return owner.get();
}

}  // namespace kst::test::stream

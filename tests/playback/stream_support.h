// Helpers of the read-thread, stream and audio tests: headless SDL, waits
// that keep serving the engine's hand-overs, a log recorder, and engines
// opened either at once or in steps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/playback/playback_engine.h"
#include "engine/util/av_owners.h"

namespace kst::test::stream {

// Libraries loaded, SDL (timer, audio, video) started on the dummy drivers,
// the calling thread made the user-interface thread. Per test suite.
class EngineSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
};

// Serves hand-overs until Done holds or the watchdog expires; whether Done held.
bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds watchdog = std::chrono::seconds(20));

// The engine's host in these tests: records what the engine reports (log
// lines in order, the last error, positions, states) on the engine's own
// threads, and offers settings the test sets.
class TFakeHost : public IPlaybackHost {
 public:
  void Log(TLogType kind, const std::string& message, bool setLastError) override;
  void SetLastError(const std::string& text) override;
  void ReportPosition(std::int64_t positionUs) override;
  void ReportState(TPlayState state) override;
  TAudioVolume AudioVolume() const override { return volume_.load(); }
  bool Mute() const override { return mute_.load(); }
  void GetScreenSize(int& width, int& height) const override;
  void SetScreenSize(int width, int height) override;
  bool HookActive() const override { return static_cast<bool>(Hook); }
  void CallHook(TBitmap& bitmap, std::int64_t ptsUs) override { Hook(bitmap, ptsUs); }
  bool LogListened() const override { return true; }

  void SetAudioVolume(int volume) { volume_.store(static_cast<TAudioVolume>(volume)); }
  void SetMute(bool mute) { mute_.store(mute); }

  std::vector<std::string> Messages() const;
  std::size_t Count(const std::string& text) const;
  std::string LastError() const;
  std::vector<std::int64_t> Positions() const;
  std::size_t StateCount(TPlayState state) const;

  // The frame hook handler; none when empty. Set before the engine starts.
  std::function<void(TBitmap&, std::int64_t)> Hook;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::string lastError_;
  std::vector<std::int64_t> positions_;
  std::vector<TPlayState> states_;
  int screenWidth_ = 0, screenHeight_ = 0;
  std::atomic<TAudioVolume> volume_{128};
  std::atomic<bool> mute_{false};
};

// Options as the component makes them by default, for FileName.
TPlaybackOptions OptionsFor(const std::string& fileName);

// An engine made for FileName whose read thread is started by Start, so a
// test can set control words (pause) before it runs, or close it while it
// is still opening.
class TDrivenEngine {
 public:
  TDrivenEngine(IPlaybackHost& host, const std::string& fileName);
  explicit TDrivenEngine(IPlaybackHost& host, const TPlaybackOptions& options);
  ~TDrivenEngine();  // closes when started
  TPlaybackEngine& Engine() { return *engine_; }
  void Start();
  // Waits (serving) until the read thread has opened the file (true) or failed.
  bool WaitOpened();

 private:
  std::unique_ptr<TPlaybackEngine> engine_;
};

// A one-rectangle bitmap subtitle allocated the library's way, so that a
// ring slot can free it. Palette entry 0 is AYUV and covers the rectangle.
AVSubtitle MakeSubtitle(std::uint32_t startMs, std::uint32_t endMs, int x, int y, int w, int h, std::uint32_t ayuv);

// The file's packets of one stream, as the demultiplexer gives them.
std::vector<AVPacketPtr> ReadStreamPackets(const std::string& fileName, int streamIndex, int maxPackets);

// The input opened and its streams read, for states built by hand.
AVFormatContext* OpenInput(const std::string& fileName, AVInputContextPtr& owner);

}  // namespace kst::test::stream

// Helpers of the read-thread, stream and audio tests: headless SDL, waits
// that keep serving the engine's hand-overs, a log recorder, and engines
// opened either through OpenPlayback or by driving the read thread directly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/playback/playback_state.h"
#include "engine/player/custom_player.h"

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

// The component's OnLog messages, in order.
class TLogRecorder {
 public:
  void Attach(TCustomPlayer& player);
  std::vector<std::string> Messages() const;
  std::size_t Count(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Makes the component's flush marker as Open does.
void PrepareFlushPacket(TCustomPlayer& player);

// An engine whose read thread is started here rather than by OpenPlayback,
// so a test can set control words (Paused) before it runs, or close it while
// it is still opening.
class TDrivenEngine {
 public:
  explicit TDrivenEngine(TCustomPlayer& player);
  ~TDrivenEngine();  // ClosePlayback when started
  PlaybackState& State() { return *state_; }
  void Start(const std::string& fileName);
  // Waits (serving) until the read thread has opened the file or failed.
  int WaitOpened();

 private:
  std::unique_ptr<PlaybackState> state_;
};

// The file's packets of one stream, as the demultiplexer gives them.
std::vector<AVPacketPtr> ReadStreamPackets(const std::string& fileName, int streamIndex, int maxPackets);

// The input opened and its streams read, for states built by hand.
AVFormatContext* OpenInput(const std::string& fileName, AVInputContextPtr& owner);

}  // namespace kst::test::stream

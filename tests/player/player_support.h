// Helpers of the component tests: headless SDL, a wait that keeps serving
// the engine's hand-overs, and a recorder of the component's events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrune/kestrune.h"
#include "support/test_support.h"

namespace kst::test {

// Under the sanitizers everything runs several times slower: bounds that
// measure timing hold only in an optimised build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kTimingMeasurable = false;
#else
inline constexpr bool kTimingMeasurable = true;
#endif

// The frame index the generator writes into the picture's top band: 16 cells,
// white for a set bit, most significant first.
inline int StripIndex(const TBitmap& bitmap) {
  const int cell = bitmap.Width() / 16;
  const int row = (bitmap.Height() / 15 & ~1) / 2;
  int index = 0;
  for (int i = 0; i < 16; ++i) index = index << 1 | (bitmap.ScanLine(row)[(i * cell + cell / 2) * 3] > 128);
  return index;
}

// SDL's dummy video and audio drivers (unless the environment chose others).
void UseHeadlessSdl();

// Serves main-thread hand-overs until Done holds or the watchdog expires;
// returns whether Done held. The test thread is the user-interface thread.
bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds watchdog = std::chrono::seconds(30));

// Everything the component reported, in order, with the thread it came on.
class TEventRecorder {
 public:
  enum TKind { ekFileOpen, ekState, ekPosition, ekLog };
  struct TEntry {
    TKind Kind;
    std::thread::id Thread;
    std::int64_t Value = 0;  // duration, state, position
    std::string Text;        // log text
  };

  // Assigns every handler of Player (OnHook excepted).
  void Attach(TCustomPlayer& player);

  std::vector<TEntry> Entries() const;
  std::size_t Count(TKind kind) const;
  std::size_t CountState(TPlayState state) const;
  std::size_t CountLog(const std::string& text) const;
  // Index of the first entry of State at or after From, -1 when none.
  int FindState(TPlayState state, std::size_t from = 0) const;
  std::vector<std::int64_t> Positions() const;
  void Clear();

  // Called by the OnFileOpen handler with the duration and frame size.
  std::function<void(std::int64_t, int, int, int&, int&)> OnFileOpenHook;

 private:
  void Add(TEntry entry);
  mutable std::mutex mutex_;
  std::vector<TEntry> entries_;
};

// A component on headless SDL and the system's libraries, with every event
// (the hook aside) recorded.
class TRecordedPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseHeadlessSdl();
    LoadSystemLibraries();
  }
  void SetUp() override { events.Attach(player); }

  TFFPlayer player;
  TEventRecorder events;
};

}  // namespace kst::test

// The play thread's wait under a video driver without a blocking wait of its
// own (dummy): a pushed event must wake it at once, not at the wait's
// safety-net timeout, and none may be lost between its poll and its sleep.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/play_events.h"
#include "engine/playback/playback_state.h"
#include "support/test_support.h"

using namespace kst;
using Clock = std::chrono::steady_clock;

namespace {

class PlayEvents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    test::LoadSystemLibraries();
    ASSERT_EQ(sdl::SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << sdl::SDL_GetError();
    ChooseEventWait();
  }
  static void TearDownTestSuite() { sdl::SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  static void Push(std::intptr_t tag) {
    SDL_Event event{};
    event.type = RefreshEvent;
    event.user.data1 = reinterpret_cast<void*>(tag);
    PushPlayEvent(event);
  }
};

TEST_F(PlayEvents, APushWakesTheWaitAtOnceAndEveryEventArrivesInOrder) {
  constexpr int kEvents = 200;
  std::vector<double> latencyMs;
  std::vector<std::intptr_t> tags;
  std::atomic<int> taken{0};
  std::atomic<Clock::rep> pushedAt{0};
  std::thread waiter([&] {
    for (int i = 0; i < kEvents; ++i) {
      SDL_Event event{};
      if (!WaitPlayEvent(event)) {
        taken.store(kEvents);
        return;
      }
      latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch() -
                                                                    Clock::duration(pushedAt.load()))
                              .count());
      if (event.type == RefreshEvent) tags.push_back(reinterpret_cast<std::intptr_t>(event.user.data1));
      taken.fetch_add(1);
    }
  });
  // Pauses of varied length catch the waiter polling, about to sleep and asleep.
  for (int i = 0; i < kEvents; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds((i % 7) * 300));
    pushedAt.store(Clock::now().time_since_epoch().count());
    Push(i);
    while (taken.load() <= i) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  waiter.join();
  ASSERT_EQ(tags.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(tags[static_cast<std::size_t>(i)], i);
  // The safety net wakes after 100 ms; a woken wait comes back far sooner.
  // A lost wake-up shows as a wait of about 100 ms; a loaded machine may
  // delay the odd one.
  std::sort(latencyMs.begin(), latencyMs.end());
  EXPECT_LT(latencyMs[latencyMs.size() / 2], 20.0);
  EXPECT_LE(std::count_if(latencyMs.begin(), latencyMs.end(), [](double ms) { return ms > 90.0; }), 2)
      << "pushes did not wake the wait";
}

}  // namespace

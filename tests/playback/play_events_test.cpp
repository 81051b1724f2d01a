// The play thread's event queue: a push wakes the waiting play thread at
// once, in order, with none lost between its check and its sleep; a
// deadline with no event ends the wait (the refresh is due); with no
// deadline the wait lasts until an event comes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/playback/play_events.h"

using namespace kst;
using Clock = std::chrono::steady_clock;

namespace {

TEST(PlayEvents, APushWakesTheWaitAtOnceAndEveryEventArrivesInOrder) {
  constexpr int kEvents = 200;
  TPlayEvents events;
  std::vector<double> latencyMs;
  std::vector<int> tags;
  std::atomic<int> taken{0};
  std::atomic<Clock::rep> pushedAt{0};
  std::thread waiter([&] {
    for (int i = 0; i < kEvents; ++i) {
      TPlayEvent event;
      // No deadline: only a push ends the wait.
      ASSERT_TRUE(events.Wait(event, std::nullopt));
      latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch() -
                                                                    Clock::duration(pushedAt.load()))
                              .count());
      tags.push_back(event.Width);
      taken.fetch_add(1);
    }
  });
  // Pauses of varied length catch the waiter about to sleep and asleep.
  for (int i = 0; i < kEvents; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds((i % 7) * 300));
    pushedAt.store(Clock::now().time_since_epoch().count());
    TPlayEvent event{TPlayEventKind::HostResize};
    event.Width = i;
    events.Push(event);
    while (taken.load() <= i) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  waiter.join();
  ASSERT_EQ(tags.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(tags[static_cast<std::size_t>(i)], i);
  // A lost wake-up would hang the waiter; a woken wait comes back at once
  // (a loaded machine may delay the odd one).
  std::sort(latencyMs.begin(), latencyMs.end());
  EXPECT_LT(latencyMs[latencyMs.size() / 2], 20.0);
}

TEST(PlayEvents, TheDeadlineEndsAWaitWithoutEventsAndQueuedEventsComeFirst) {
  TPlayEvents events;
  TPlayEvent event;
  const auto start = Clock::now();
  EXPECT_FALSE(events.Wait(event, start + std::chrono::milliseconds(20)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
  // An event already queued is taken even when the deadline has passed.
  events.Push(TPlayEvent{TPlayEventKind::Quit});
  ASSERT_TRUE(events.Wait(event, start));
  EXPECT_EQ(event.Kind, TPlayEventKind::Quit);
  EXPECT_FALSE(events.Wait(event, start));
}

}  // namespace

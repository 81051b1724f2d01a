// Network inputs whose server stops sending: Open gives up after the
// component's NetworkTimeoutMs with the I/O error text, a stall during
// playback ends the reading, and Stop of a stalled stream returns promptly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/kestrune.h"
#include "player/player_support.h"
#include "support/test_support.h"
#include "support/watchdog.h"

using namespace kst;
using kst::test::TEventRecorder;
using namespace std::chrono_literals;

namespace {

const std::string kIoError = ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";

// A local server that accepts one connection, sends Reply (if any) and then
// stays silent until it is destroyed.
class TSilentServer {
 public:
  explicit TSilentServer(std::string reply = {}) : reply_(std::move(reply)) {
    listener_ = test::ListenOnLoopback(4, port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~TSilentServer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }
  bool Accepted() const { return accepted_.load(); }
  // The whole reply is written (it may still sit in the socket's buffers).
  bool Sent() const { return sent_.load(); }

 private:
  void Serve() {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    accepted_.store(true);
    std::size_t done = 0;
    while (done < reply_.size()) {
      const ssize_t n = send(client, reply_.data() + done, reply_.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    sent_.store(done == reply_.size());
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stop_; });
    close(client);
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> accepted_{false}, sent_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// An HTTP answer carrying the first Fraction of a fixture, without a length:
// the stream simply stops there.
std::string PartialHttpReply(const std::string& fixture, double fraction) {
  std::ifstream in(test::Fixture(fixture), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return "HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n" +
         bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
}

class StalledInput : public test::TRecordedPlayerTest {};

TEST_F(StalledInput, OpenOfASilentServerFailsWithTheIoErrorAfterTheTimeout) {
  for (const std::string scheme : {"tcp", "http"}) {
    SCOPED_TRACE(scheme);
    TSilentServer server;
    ASSERT_NE(server.Port(), 0);
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(server.Port()) + "/stalled.ts";
    player.NetworkTimeoutMs = 300;
    test::TWatchdog watchdog(30s, "Open of a silent " + scheme + " server");
    EXPECT_FALSE(player.Open(url, 0));
    EXPECT_TRUE(server.Accepted());
    EXPECT_EQ(player.LastError(), url + kIoError);
    EXPECT_FALSE(player.Opened());
  }
  EXPECT_EQ(events.Count(TEventRecorder::ekState), 0u);
}

TEST_F(StalledInput, AStallDuringPlaybackEndsTheReadingAfterTheTimeout) {
  TSilentServer server(PartialHttpReply("ts_noservice.ts", 0.6));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/live.ts";
  player.NetworkTimeoutMs = 300;
  test::TWatchdog watchdog(60s, "playback of a stalling stream");
  ASSERT_TRUE(player.Open(url, 0)) << player.LastError();
  EXPECT_TRUE(test::ServeUntil([&] { return events.CountLog(url + ": error or end of file") > 0; }, 30s));
  player.Stop();
  EXPECT_EQ(events.CountState(psStop), 1u);
}

TEST_F(StalledInput, StopOfAStalledStreamReturnsWithinASecond) {
  TSilentServer server(PartialHttpReply("ts_noservice.ts", 0.6));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/live.ts";
  player.NetworkTimeoutMs = 60000;  // the stall outlasts the test
  test::TWatchdog watchdog(60s, "Stop of a stalled stream");
  ASSERT_TRUE(player.Open(url, 0)) << player.LastError();
  ASSERT_TRUE(test::ServeUntil([&] { return server.Sent(); }));
  // Let the reader consume what was sent and wait on the silent socket.
  test::ServeUntil([] { return false; }, 500ms);
  const auto start = std::chrono::steady_clock::now();
  player.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(player.Opened());
  EXPECT_EQ(events.CountState(psStop), 1u);
  // The bound is 1 s; the slack keeps a loaded machine or a sanitizer build
  // from failing what is meant to catch a Stop that waits for the server.
  EXPECT_LT(took, 3s);
}

// OpenAsync returns at once; its result comes as an event once the server's
// silence outlasts the timeout, or sooner when Stop cancels the open. Either
// way exactly one result comes, and nothing is left open.
TEST_F(StalledInput, AnAsynchronousOpenReturnsAtOnceAndStopCancelsIt) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled by Stop" : "timed out");
    TSilentServer server;
    ASSERT_NE(server.Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/stalled.ts";
    player.NetworkTimeoutMs = 1500;
    std::vector<bool> results;
    player.OnOpenResult = [&](TCustomPlayer*, bool success) { results.push_back(success); };
    test::TWatchdog watchdog(30s, "an asynchronous open of a silent server");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.OpenAsync(url, 0)) << player.LastError();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "OpenAsync waited for the server";
    EXPECT_TRUE(player.Opening());
    if (cancel) {
      ASSERT_TRUE(test::ServeUntil([&] { return server.Accepted(); }));
      player.Stop();
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms) << "Stop waited for the timeout";
      EXPECT_EQ(player.LastError(), "Opening cancelled.");
    }
    ASSERT_TRUE(test::ServeUntil([&] { return !results.empty(); }, 10s));
    if (!cancel) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
      EXPECT_EQ(player.LastError(), url + kIoError);
    }
    test::ServeUntil([] { return false; }, 200ms);
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_FALSE(player.Opening());
    EXPECT_FALSE(player.Opened());
  }
  EXPECT_EQ(events.Count(TEventRecorder::ekState), 0u);
}

}  // namespace

// Faults that meet a file already playing: the file is cut short or
// replaced on disk, the server of a network stream drops the connection and
// comes back (or does not), the console's snapshot cannot be written.
// Playback never hangs, plays what it has, and says why it ended early.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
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
namespace fs = std::filesystem;

namespace playback_faults_tests {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::int64_t LastPosition(const TEventRecorder& events) {
  const std::vector<std::int64_t> positions = events.Positions();
  return positions.empty() ? -1 : *std::max_element(positions.begin(), positions.end());
}

class PlaybackFaults : public test::TRecordedPlayerTest {};

// The file changes under the player once it has played a little: what was
// read still plays, the end comes, and a file cut short says so.
TEST_F(PlaybackFaults, AFileCutShortOrReplacedWhilePlayingEndsAtTheLastDataRead) {
  enum TChange { kTruncated, kDeletedAndReplaced, kRewrittenShorter };
  struct TCase {
    const char* Name;
    TChange Change;
    bool PlaysToTheEnd;
  } const cases[] = {
      {"truncated to a quarter", kTruncated, false},
      // On Linux the open file stays readable: it plays as it was.
      {"deleted and another file written in its place", kDeletedAndReplaced, true},
      // The same file, emptied and filled with other bytes: what follows
      // the reader's place is no longer sound.
      {"rewritten with a shorter file", kRewrittenShorter, false},
  };
  // PCM: the reader keeps less than half a second ahead, so most of the
  // file is read after the change.
  const std::string source = test::Fixture("audio_s16.wav");
  const std::string other = ReadAll(test::Fixture("audio.mp3"));
  const std::int64_t sourceBytes = static_cast<std::int64_t>(fs::file_size(source));
  constexpr std::int64_t kDurationUs = 2000000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    events.Clear();
    const std::string folder = test::MakeTempDir("playback-faults");
    const std::string file = folder + "/playing.wav";
    fs::copy_file(source, file);
    test::TWatchdog watchdog(60s, c.Name);
    ASSERT_TRUE(player.Open(file, 0)) << player.LastError();
    ASSERT_TRUE(test::ServeUntil([&] { return LastPosition(events) >= 200000; }));
    std::int64_t leftBytes = sourceBytes;
    switch (c.Change) {
      case kTruncated:
        leftBytes = sourceBytes / 4;
        fs::resize_file(file, static_cast<std::uintmax_t>(leftBytes));
        break;
      case kDeletedAndReplaced:
        fs::remove(file);
        std::ofstream(file, std::ios::binary) << other;
        break;
      case kRewrittenShorter:
        std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
        leftBytes = static_cast<std::int64_t>(other.size());
        break;
    }
    ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) > 0; }, 20s)) << "no end came";
    const std::string cutShort = file + ": the file was cut short while it played (" + std::to_string(leftBytes) +
                                 " of " + std::to_string(sourceBytes) +
                                 " bytes are left): playback ends at the last data read.";
    EXPECT_EQ(events.CountLog(cutShort), c.PlaysToTheEnd ? 0u : 1u);
    if (c.PlaysToTheEnd)
      EXPECT_GE(LastPosition(events), kDurationUs - 150000);
    else
      EXPECT_LT(LastPosition(events), kDurationUs - 500000);
    player.Stop();
    EXPECT_FALSE(player.Opened());
    fs::remove_all(folder);
  }
}

// A server of whole files over HTTP (lengths and ranges, one request per
// connection) that drops the first response at CutAt, then turns away the
// next Refused connections (-1: all of them) by closing them unanswered.
class TDroppingServer {
 public:
  TDroppingServer(std::string body, std::size_t cutAt, int refused)
      : body_(std::move(body)), cutAt_(cutAt), refused_(refused) {
    listener_ = test::ListenOnLoopback(8, port_);
    if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~TDroppingServer() {
    stop_.store(true);
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  TDroppingServer(const TDroppingServer&) = delete;
  TDroppingServer& operator=(const TDroppingServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts"; }
  // Connections turned away so far.
  int TurnedAway() const { return turnedAway_.load(); }
  // The first byte each answered request asked for.
  std::vector<std::size_t> Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  void Serve() {
    while (!stop_.load()) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      if (dropped_ && (refused_ < 0 || turnedAway_.load() < refused_)) {
        turnedAway_.fetch_add(1);
        close(client);
        continue;
      }
      Answer(client);
      close(client);
    }
  }

  void Answer(int client) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    const std::size_t range = request.find("Range: bytes=");
    if (range != std::string::npos) start = std::stoul(request.substr(range + 13));
    {
      std::lock_guard lock(mutex_);
      starts_.push_back(start);
    }
    std::string head;
    if (start >= body_.size()) {
      head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      Send(client, head);
      return;
    }
    head = std::string(start > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
           "Content-Type: video/mp2t\r\nAccept-Ranges: bytes\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body_.size() - start) + "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
           std::to_string(body_.size() - 1) + "/" + std::to_string(body_.size()) + "\r\n\r\n";
    std::size_t end = body_.size();
    if (!dropped_ && start < cutAt_) {
      end = cutAt_;
      dropped_ = true;
    }
    Send(client, head + body_.substr(start, end - start));
  }

  static void Send(int client, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = send(client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  std::string body_;
  std::size_t cutAt_;
  int refused_;
  int listener_ = -1;
  int port_ = 0;
  bool dropped_ = false;  // the server thread's
  std::atomic<int> turnedAway_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::size_t> starts_;
  std::thread thread_;
};

// The connection drops after 40% of the file. A server that comes back is
// asked for the rest and the whole file plays; one that stays away ends the
// playback at the last data received, with the reason; and Stop never waits
// for the tries in between.
TEST_F(PlaybackFaults, AServerThatDropsTheConnectionIsReconnectedToOrTheLossIsTold) {
  struct TCase {
    const char* Name;
    int Refused;  // connections turned away after the drop; -1: all
    bool StopWhileTrying;
  } const cases[] = {
      {"the server comes back", 1, false},
      {"the server stays away", -1, false},
      {"Stop while the server is away", -1, true},
  };
  const std::string body = ReadAll(test::Fixture("ts_noservice.ts"));
  const std::size_t cutAt = body.size() * 2 / 5;
  constexpr std::int64_t kDurationUs = 3000000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    events.Clear();
    TDroppingServer server(body, cutAt, c.Refused);
    const std::string url = server.Url();
    const std::string lost = url + ": the connection was lost (Input/output error): playback ends at the last data received.";
    test::TWatchdog watchdog(60s, c.Name);
    ASSERT_TRUE(player.Open(url, 0)) << player.LastError();
    if (c.StopWhileTrying) {
      // The second try fails at once; the third waits 3 s before it.
      ASSERT_TRUE(test::ServeUntil([&] { return server.TurnedAway() >= 2; }, 20s)) << "no second try";
      test::ServeUntil([] { return false; }, 200ms);
      const auto start = std::chrono::steady_clock::now();
      player.Stop();
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_LT(took, 1s);
      EXPECT_EQ(events.CountState(psStop), 1u);
      continue;
    }
    ASSERT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) > 0; }, 30s)) << "no end came";
    const std::vector<std::size_t> starts = server.Starts();
    if (c.Refused >= 0) {
      EXPECT_NE(std::find(starts.begin(), starts.end(), cutAt), starts.end()) << "the rest was never asked for";
      EXPECT_GE(LastPosition(events), kDurationUs - 200000);
      EXPECT_EQ(events.CountLog(lost), 0u);
    } else {
      EXPECT_LT(LastPosition(events), kDurationUs - 1000000);
      EXPECT_EQ(events.CountLog(lost), 1u);
    }
    player.Stop();
  }
}

// The console's snapshot into a folder that is not there, or onto a disk
// that fills up: it says why, exits 1, and leaves no partial picture.
TEST_F(PlaybackFaults, ASnapshotThatCannotBeWrittenSaysWhyAndLeavesNothing) {
  struct TCase {
    const char* Name;
    const char* Target;  // in the test's folder
    const char* Shell;   // run before the console
    const char* Reason;
  } const cases[] = {
      {"a folder that is not there", "missing/shot.bmp", "", "No such file or directory"},
      // At most 4 KiB per file; the signal ignored, as a full disk gives an error.
      {"the disk fills up", "shot.bmp", "trap '' XFSZ; ulimit -f 8; ", "File too large"},
  };
  std::string cli = KESTRUNE_BIN_DIR;
  cli += "/kestrune-cli";
  ASSERT_TRUE(fs::exists(cli)) << cli << " is not built";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string folder = test::MakeTempDir("snapshot-write");
    const std::string target = folder + "/" + c.Target;
    const std::string errors = folder + ".stderr";
    std::string command = c.Shell;
    for (const std::string& part : {"'" + cli + "' play --headless --quit-after 1 --snapshot-at 0 ", "'" + target + "' ",
                                    "'" + test::Fixture("av_mkv.mkv") + "' ", "2>'" + errors + "'"})
      command += part;
    std::string out;
    const int code = test::RunCommand(command, out);
    EXPECT_EQ(code, 1);
    EXPECT_NE(ReadAll(errors).find("play: cannot write " + target + ": " + c.Reason), std::string::npos)
        << ReadAll(errors);
    EXPECT_TRUE(fs::is_empty(folder)) << "a partial picture was left behind";
    fs::remove_all(folder);
    fs::remove(errors);
  }
}

}  // namespace

}  // namespace playback_faults_tests

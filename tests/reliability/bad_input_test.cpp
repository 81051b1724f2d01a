// Files that strangers made: one row per kind of bad input, made here from
// the generator's fixtures (cut, corrupted, renamed). Each row says what Open
// answers and why; a file that opens must play to its end, and Stop must
// return either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/binding/avformat_stubs.h"
#include "kestrune/kestrune.h"
#include "engine/util/av_owners.h"
#include "player/player_support.h"
#include "support/test_support.h"
#include "support/watchdog.h"

using namespace kst;
using kst::test::TEventRecorder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using TBytes = std::string;

TBytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Deterministic noise, so every run tests the same bytes.
TBytes Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  TBytes out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Overwrites the payload of Count packets of the stream of the given kind,
// from its Skip-th packet on, with noise; the first Keep bytes of each stay so
// the decoder gets past its first checks. Payloads are found by their bytes:
// Matroska stores them unchanged. Returns how many were overwritten.
int CorruptPackets(const std::string& source, TBytes& bytes, AVMediaType kind, int skip, int count, int keep) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, source.c_str(), nullptr, nullptr) < 0) return 0;
  AVInputContextPtr input(ic);
  if (ff::avformat_find_stream_info(ic, nullptr) < 0) return 0;
  int stream = -1;
  for (unsigned i = 0; i < ic->nb_streams && stream < 0; ++i)
    if (ic->streams[i]->codecpar->codec_type == kind) stream = static_cast<int>(i);
  AVPacketPtr packet(ff::av_packet_alloc());
  int seen = 0, done = 0;
  std::size_t from = 0;
  while (stream >= 0 && done < count && ff::av_read_frame(ic, packet.get()) >= 0) {
    if (packet->stream_index == stream && seen++ >= skip && packet->size > keep) {
      const TBytes payload(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
      const std::size_t at = bytes.find(payload, from);
      if (at != TBytes::npos) {
        const TBytes noise = Noise(payload.size() - keep, static_cast<unsigned>(at));
        bytes.replace(at + keep, noise.size(), noise);
        from = at + payload.size();
        ++done;
      }
    }
    ff::av_packet_unref(packet.get());
  }
  return done;
}

struct TRow {
  std::string Name;
  // Makes the file (or folder) in Dir; returns its path.
  std::function<std::string(const std::string& dir)> Make;
  bool Opens;
  // The reason after the file name when Open fails.
  std::string Reason;
  // When it opens: the streams that play.
  int Video = -1, Audio = -1, Subtitle = -1;
  bool DisableAudio = false;
  int WantedSubtitle = -1;
};

std::string Copy(const std::string& fixture, const std::string& path) {
  fs::copy_file(test::Fixture(fixture), path, fs::copy_options::overwrite_existing);
  return path;
}

std::vector<TRow> Rows() {
  const std::string noFile = ": no such file or directory";
  const std::string unknown = ": Unknown format";
  const std::string noCodecs = ": could not open codecs, no stream to play.";
  return {
      // Without a name extension no reader claims the file.
      {"zero bytes",
       [](const std::string& dir) {
         WriteAll(dir + "/empty", "");
         return dir + "/empty";
       },
       false, unknown},
      {"a directory",
       [](const std::string& dir) {
         fs::create_directory(dir + "/folder.mkv");
         return dir + "/folder.mkv";
       },
       false, ": Error while opening file"},
      // The name's extension makes the Matroska reader try, and refuse, it.
      {"random bytes",
       [](const std::string& dir) {
         WriteAll(dir + "/noise.mkv", Noise(64 * 1024, 7));
         return dir + "/noise.mkv";
       },
       false, ": Error while parsing header"},
      {"a truncated header",
       [](const std::string& dir) {
         WriteAll(dir + "/header.mkv", ReadAll(test::Fixture("av_mkv.mkv")).substr(0, 100));
         return dir + "/header.mkv";
       },
       false, ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
      {"a file cut in the middle",
       [](const std::string& dir) {
         const TBytes whole = ReadAll(test::Fixture("av_mkv.mkv"));
         WriteAll(dir + "/half.mkv", whole.substr(0, whole.size() / 2));
         return dir + "/half.mkv";
       },
       true, "", 0, 1},
      {"a corrupted run of video packets",
       [](const std::string& dir) {
         const std::string source = test::Fixture("av_mkv.mkv");
         TBytes bytes = ReadAll(source);
         EXPECT_EQ(CorruptPackets(source, bytes, AVMEDIA_TYPE_VIDEO, 20, 15, 5), 15);
         WriteAll(dir + "/corrupt.mkv", bytes);
         return dir + "/corrupt.mkv";
       },
       true, "", 0, 1},
      {"an unknown video codec", [](const std::string& dir) { return Copy("bad_unknown_codec.mkv", dir + "/u.mkv"); },
       true, "", -1, 1},
      {"an unknown video codec and no audio",
       [](const std::string& dir) { return Copy("bad_unknown_codec.mkv", dir + "/u.mkv"); }, false, noCodecs, -1, -1,
       -1, true},
      {"absurd dimensions", [](const std::string& dir) { return Copy("bad_dimensions.mkv", dir + "/d.mkv"); }, true,
       "", 0, 1},
      {"an audio stream shorter than the video",
       [](const std::string& dir) { return Copy("short_audio.mkv", dir + "/s.mkv"); }, true, "", 0, 1},
      {"a subtitle stream with broken packets",
       [](const std::string& dir) {
         const std::string source = test::Fixture("dvdsub.mkv");
         TBytes bytes = ReadAll(source);
         EXPECT_EQ(CorruptPackets(source, bytes, AVMEDIA_TYPE_SUBTITLE, 0, 2, 4), 2);
         WriteAll(dir + "/subs.mkv", bytes);
         return dir + "/subs.mkv";
       },
       true, "", 0, 1, 2, false, 0},
      {"a nonexistent path", [](const std::string& dir) { return dir + "/no such file.mkv"; }, false, noFile},
      {"a path with spaces and non-ASCII characters",
       [](const std::string& dir) {
         const std::string folder = dir + "/f\xC3\xBCr alle \xE6\x98\xA0\xE5\x83\x8F";
         fs::create_directory(folder);
         return Copy("av_mkv.mkv", folder + "/vid\xC3\xA9o \xC3\xB1 1.mkv");
       },
       true, "", 0, 1},
  };
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::UseHeadlessSdl();
    test::LoadSystemLibraries();
  }
};

TEST_F(BadInput, OpenAnswersAndStopReturnsForEveryRow) {
  const std::string dir = test::MakeTempDir("bad-input");
  for (const TRow& row : Rows()) {
    SCOPED_TRACE(row.Name);
    const std::string path = row.Make(dir);
    TFFPlayer player;
    TEventRecorder events;
    events.Attach(player);
    player.DisableAudio = row.DisableAudio;
    player.WantedSubtitleStream = row.WantedSubtitle;
    // Generous: a file of a few seconds plays to its end well inside it.
    test::TWatchdog watchdog(60s, "bad input \"" + row.Name + "\"");

    const bool opened = player.Open(path, 0);
    ASSERT_EQ(opened, row.Opens) << player.LastError();
    if (!opened) {
      EXPECT_EQ(player.LastError(), path + row.Reason);
      EXPECT_FALSE(player.Opened());
      player.Stop();
      EXPECT_EQ(events.Count(TEventRecorder::ekState), 0u);
      continue;
    }
    EXPECT_EQ(player.LastError(), "");
    EXPECT_EQ(player.VideoStreamIndex(), row.Video);
    EXPECT_EQ(player.AudioStreamIndex(), row.Audio);
    EXPECT_EQ(player.SubtitleStreamIndex(), row.Subtitle);
    // Plays what can be played, to the end.
    EXPECT_TRUE(test::ServeUntil([&] { return events.CountState(psEnd) > 0; }, 40s));
    player.Stop();
    EXPECT_FALSE(player.Opened());
    EXPECT_EQ(events.CountState(psStop), 1u);
  }
  fs::remove_all(dir);
}

}  // namespace

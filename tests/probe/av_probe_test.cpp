// The probe's counts, stream-kind tests, detached behaviour, borrowing of the
// engine's context and library check.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "engine/binding/loader.h"
#include "engine/probe/av_probe.h"
#include "probe/probe_test_support.h"
#include "support/test_support.h"

namespace kst {
namespace {

using test::TLogLine;

const TLogLine kNotLoaded{1, false, "file not loaded.\n"};
TLogLine InvalidIndex(int index) { return {0, false, "stream index #" + std::to_string(index) + " is invalid.\n"}; }

struct TCounts {
  int Streams, Programs, Video, Audio, Subtitle, FirstVideo, FirstAudio, FirstSubtitle;
  bool operator==(const TCounts&) const = default;
};

void PrintTo(const TCounts& c, std::ostream* os) {
  *os << "{streams " << c.Streams << ", programs " << c.Programs << ", v/a/s " << c.Video << "/" << c.Audio << "/"
      << c.Subtitle << ", first v/a/s " << c.FirstVideo << "/" << c.FirstAudio << "/" << c.FirstSubtitle << "}";
}

TCounts CountsOf(const TCustomAVProbe& p) {
  return {p.StreamCount(),      p.ProgramCount(),     p.VideoStreamCount(), p.AudioStreamCount(),
          p.SubtitleStreamCount(), p.FirstVideoStream(), p.FirstAudioStream(), p.FirstSubtitleStream()};
}

const TCounts kDetached{-1, -1, -1, -1, -1, -1, -1, -1};

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::LoadSystemLibraries()); }
};

struct TFixtureCase {
  const char* Name;
  TCounts Counts;
  // The kind of each stream in index order: v(ideo), a(udio), s(ubtitle), d(ata).
  const char* Kinds;
};

void PrintTo(const TFixtureCase& c, std::ostream* os) { *os << c.Name; }

const TFixtureCase kFixtureCases[] = {
    {"two_audio.mkv", {3, 0, 1, 2, 0, 0, 1, -1}, "vaa"},
    {"data_stream.nut", {3, 0, 1, 1, 0, 0, 1, -1}, "vad"},
    {"sub_first.mkv", {3, 0, 1, 1, 1, 1, 2, 0}, "sva"},
    {"dvbsub_2prog.ts", {6, 2, 2, 2, 2, 0, 1, 2}, "vasvas"},
    {"audio.mp3", {1, 0, 0, 1, 0, -1, 0, -1}, "a"},
};

class ProbeFixtureTest : public ::testing::TestWithParam<TFixtureCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::LoadSystemLibraries());
    ASSERT_TRUE(test::HaveFixture(GetParam().Name)) << "fixture " << GetParam().Name << " is not generated";
    input_ = test::OpenFixture(GetParam().Name);
    ASSERT_TRUE(input_);
    probe_.Attach(input_.get());
  }
  AVInputContextPtr input_;
  TAVProbe probe_;  // destroyed first: it only borrows input_
};

TEST_P(ProbeFixtureTest, CountsAndFirstIndexes) {
  EXPECT_EQ(CountsOf(probe_), GetParam().Counts);
  EXPECT_EQ(probe_.FormatContext(), input_.get());
  EXPECT_FALSE(probe_.OwnsContext());
}

// Valid indexes answer by kind without a log line, data streams included;
// -1 and the stream count answer false and name the index.
TEST_P(ProbeFixtureTest, StreamKindTests) {
  const char* kinds = GetParam().Kinds;
  const int count = static_cast<int>(std::string(kinds).size());
  test::TLogCapture log;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    EXPECT_EQ(probe_.IsVideoStream(i), kinds[i] == 'v');
    EXPECT_EQ(probe_.IsAudioStream(i), kinds[i] == 'a');
    EXPECT_EQ(probe_.IsSubtitleStream(i), kinds[i] == 's');
  }
  EXPECT_EQ(log.Lines(), std::vector<TLogLine>{});

  for (int bad : {-1, count}) {
    log.Clear();
    EXPECT_FALSE(probe_.IsVideoStream(bad));
    EXPECT_FALSE(probe_.IsAudioStream(bad));
    EXPECT_FALSE(probe_.IsSubtitleStream(bad));
    EXPECT_EQ(log.Lines(), std::vector<TLogLine>(3, InvalidIndex(bad)));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProbeFixtureTest, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Fresh, closed and null-attached probes answer the same way: -1 counters,
// false kinds, a record of -1 and empty texts, an empty report, each query
// writing "file not loaded." at level 1.
TEST_F(ProbeTest, DetachedProbeAnswersNothingAndSaysWhy) {
  ASSERT_TRUE(test::HaveFixture("two_audio.mkv")) << "fixture two_audio.mkv is not generated";
  AVInputContextPtr input = test::OpenFixture("two_audio.mkv");
  ASSERT_TRUE(input);

  TAVProbe fresh, closed, nulled;
  closed.Attach(input.get());
  closed.Close();
  nulled.Attach(input.get());
  nulled.Attach(nullptr);

  for (TAVProbe* probe : {&fresh, &closed, &nulled}) {
    SCOPED_TRACE(probe == &fresh ? "fresh" : probe == &closed ? "closed" : "attached null");
    EXPECT_EQ(CountsOf(*probe), kDetached);
    EXPECT_EQ(probe->FormatContext(), nullptr);
    EXPECT_EQ(probe->FileName(), "");

    test::TLogCapture log;
    EXPECT_FALSE(probe->IsVideoStream(0));
    EXPECT_FALSE(probe->IsAudioStream(1));
    EXPECT_FALSE(probe->IsSubtitleStream(-1));
    EXPECT_EQ(probe->GetInfoText(), "");
    TFileStreamInfo info;
    info.StartTime = info.Duration = info.TimeStamp = 7;
    info.BitRate = info.Year = info.Track = 7;
    info.Title = info.Author = info.Copyright = info.Comment = info.Album = info.Genre = "stale";
    probe->GetFileStreamInfo(info);
    EXPECT_EQ(log.Lines(), std::vector<TLogLine>(5, kNotLoaded));

    EXPECT_EQ(info.StartTime, -1);
    EXPECT_EQ(info.Duration, -1);
    EXPECT_EQ(info.BitRate, -1);
    EXPECT_EQ(info.TimeStamp, -1);
    EXPECT_EQ(info.Year, -1);
    EXPECT_EQ(info.Track, -1);
    for (const std::string* text : {&info.Title, &info.Author, &info.Copyright, &info.Comment, &info.Album, &info.Genre})
      EXPECT_EQ(*text, "");
  }
}

// The probe only borrows: detaching, closing, re-attaching and destroying it
// leave the engine's context open and readable (a close would be a
// use-after-free under the address sanitizer, and a failed read here).
TEST_F(ProbeTest, DetachingNeverClosesTheEnginesContext) {
  ASSERT_TRUE(test::HaveFixture("two_audio.mkv")) << "fixture two_audio.mkv is not generated";
  AVInputContextPtr input = test::OpenFixture("two_audio.mkv");
  ASSERT_TRUE(input);
  {
    TAVProbe probe;
    probe.Attach(input.get());
    probe.Attach(nullptr);
    probe.Attach(input.get());
    probe.Close();
    probe.Attach(input.get());
    probe.Attach(input.get());
    EXPECT_EQ(probe.StreamCount(), 3);
  }
  AVPacketPtr packet(ff::av_packet_alloc());
  ASSERT_TRUE(packet);
  EXPECT_EQ(ff::av_read_frame(input.get(), packet.get()), 0);
  EXPECT_EQ(input->nb_streams, 3u);
}

// Holds an extra reference to the loaded media libraries, so that the
// loader's unload only unbinds them: unmapping libavcodec would unmap its
// codec libraries too, which leak their one-time allocations when that
// happens.
class TKeepMapped {
 public:
  TKeepMapped() {
    for (int row : {libAVCodec, libAVFormat, libAVUtil, libSwScale})
      if (void* h = dlopen(FFLoader.LibraryFileName(row).c_str(), RTLD_NOW | RTLD_NOLOAD)) handles_.push_back(h);
  }
  ~TKeepMapped() {
    for (void* h : handles_) dlclose(h);
  }
  TKeepMapped(const TKeepMapped&) = delete;
  TKeepMapped& operator=(const TKeepMapped&) = delete;

 private:
  std::vector<void*> handles_;
};

// The library check names the first missing one of avcodec, avformat,
// avutil and swscale, in that order, and a failed Attach leaves the probe as
// it was.
TEST_F(ProbeTest, AttachRequiresTheFourLibraries) {
  const std::pair<TLibrarySet, const char*> cases[] = {
      {LibrarySet({libSwScale}), "LibSwScale not loaded."},
      {LibrarySet({libAVUtil, libSwScale}), "LibAVUtil not loaded."},
      {LibrarySet({libAVFormat, libAVUtil, libSwScale}), "LibAVFormat not loaded."},
      {LibrarySet({libAVCodec, libAVFormat, libAVUtil, libSwScale}), "LibAVCodec not loaded."},
  };
  for (const auto& [missing, message] : cases) {
    SCOPED_TRACE(message);
    ASSERT_NO_FATAL_FAILURE(test::LoadSystemLibraries());
    TAVProbe probe;
    TKeepMapped keep;
    FFLoader.Unload(missing);
    try {
      probe.Attach(nullptr);
      ADD_FAILURE() << "Attach did not raise";
    } catch (const EProbeError& e) {
      EXPECT_STREQ(e.what(), message);
    }
    // Still answerable, even with libavutil's logging unbound.
    EXPECT_FALSE(probe.IsAudioStream(0));
    EXPECT_EQ(CountsOf(probe), kDetached);
    ASSERT_TRUE(FFLoader.Load(RequiredLibraries)) << FFLoader.LastErrMsg();
  }

  ASSERT_TRUE(test::HaveFixture("two_audio.mkv")) << "fixture two_audio.mkv is not generated";
  AVInputContextPtr input = test::OpenFixture("two_audio.mkv");
  ASSERT_TRUE(input);
  TAVProbe probe;
  probe.Attach(input.get());
  TKeepMapped keep;
  FFLoader.Unload(LibrarySet({libSwScale}));
  EXPECT_THROW(probe.Attach(nullptr), EProbeError);
  EXPECT_EQ(probe.FormatContext(), input.get());
  EXPECT_EQ(CountsOf(probe), (TCounts{3, 0, 1, 2, 0, 0, 1, -1}));
  ASSERT_TRUE(FFLoader.Load(RequiredLibraries)) << FFLoader.LastErrMsg();
}

}  // namespace
}  // namespace kst

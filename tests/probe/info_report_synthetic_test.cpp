// The report of format contexts built by hand, for exact numbers: bit rates,
// start times, durations, dates, metadata, programs and stream lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/probe/av_probe.h"
#include "engine/probe/info_report.h"
#include "probe/probe_test_support.h"
#include "support/test_support.h"

namespace kst {
namespace {

using TPatterns = std::vector<std::string>;
// A path with no file behind it, so the size taken from the file system stays 0 and the report's
// size line is fixed.
const char* kNoFile = "/nonexistent/synthetic.ts";

// Flags of 0 make av_dict_set copy both strings and replace a value whose key is already there.
// The first call allocates the dictionary when *dict is null, which is why the address of the
// pointer is passed.
void SetMetadata(AVDictionary** dict, std::initializer_list<std::pair<const char*, const char*>> tags) {
  for (const auto& [key, value] : tags) ff::av_dict_set(dict, key, value, 0);
}

class SyntheticReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::LoadSystemLibraries());
    // Local times in a fixed zone nine hours east of UTC, without daylight saving.
    if (const char* tz = std::getenv("TZ")) oldTZ_ = tz;
    // POSIX gives the offset as what must be added to local time to reach UTC, so the minus sign
    // means nine hours ahead of it.
    setenv("TZ", "JST-9", 1);
    // Makes the C library read the changed variable now; localtime_r, for one, need not look at TZ
    // by itself.
    tzset();
  }
  void TearDown() override {
    // The optional tells a TZ that was unset from one that was set but empty, so each is put back
    // as it was and later tests in this process see their usual zone.
    if (oldTZ_)
      setenv("TZ", oldTZ_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // A context with no time facts: the lines after File Size are
  // "Duration: N/A" and "Bit Rate: N/A".
  static test::AllocatedContextPtr Bare(const std::string& url = kNoFile) {
    test::AllocatedContextPtr c = test::AllocContext(url);
    if (c) {
      // Zero would not do for the two times: a start or duration of 0 is a value and prints as
      // one. For the bit rate, 0 does mean unknown and gives "N/A".
      c->start_time = AV_NOPTS_VALUE;
      c->duration = AV_NOPTS_VALUE;
      c->bit_rate = 0;
    }
    return c;
  }
  // The probe lives only for this call and borrows the context, so the caller keeps ownership and
  // can go on using it afterwards.
  static std::string Report(AVFormatContext* context) {
    TAVProbe probe;
    probe.Attach(context);
    return probe.GetInfoText();
  }

 private:
  std::optional<std::string> oldTZ_;
};

// Setup changes a context fresh from Bare(), so a case states only what differs from "nothing
// known".
struct TFileCase {
  const char* What;
  std::function<void(AVFormatContext&)> Setup;
  TPatterns After;  // the lines after "File Size: ..."
};

// Bit rates are cut, not rounded: 128999 / 1000 gives 128, and 999 gives 0 rather than "N/A".
// Times are in microseconds: 3723456000 is 3723.456 s, or 1 h 2 min 3.456 s, and 25057 must keep
// its leading zero as 0.025057. At -500000 the whole seconds are 0, so the minus sign cannot come
// from them.
const TFileCase kFileCases[] = {
    {"nothing known", [](AVFormatContext&) {}, {"Duration: N/A", "Bit Rate: N/A"}},
    {"bit rate truncated to kbit/s", [](AVFormatContext& c) { c.bit_rate = 128999; },
     {"Duration: N/A", "Bit Rate: 128 Kbps"}},
    {"bit rate below 1 kbit/s", [](AVFormatContext& c) { c.bit_rate = 999; }, {"Duration: N/A", "Bit Rate: 0 Kbps"}},
    {"start 1.5 s", [](AVFormatContext& c) { c.start_time = 1500000; },
     {"StartTime: 1.500000", "Duration: N/A", "Bit Rate: N/A"}},
    {"start 0", [](AVFormatContext& c) { c.start_time = 0; },
     {"StartTime: 0.000000", "Duration: N/A", "Bit Rate: N/A"}},
    {"start with leading zeros in the micros", [](AVFormatContext& c) { c.start_time = 25057; },
     {"StartTime: 0.025057", "Duration: N/A", "Bit Rate: N/A"}},
    {"negative start", [](AVFormatContext& c) { c.start_time = -1500000; },
     {"StartTime: -1.500000", "Duration: N/A", "Bit Rate: N/A"}},
    {"negative start under a second", [](AVFormatContext& c) { c.start_time = -500000; },
     {"StartTime: -0.500000", "Duration: N/A", "Bit Rate: N/A"}},
    {"duration", [](AVFormatContext& c) { c.duration = 3723456000; },
     {"Duration: 01:02:03.456", "Bit Rate: N/A"}},
    {"zero duration is a value", [](AVFormatContext& c) { c.duration = 0; },
     {"Duration: 00:00:00.000", "Bit Rate: N/A"}},
    {"all six texts in report order, author before artist",
     [](AVFormatContext& c) {
       // The tags go in out of report order, so a report that merely walked the dictionary would
       // fail. Both author and artist are present to show that the artist then gets no line, not
       // even a second Author line.
       SetMetadata(&c.metadata, {{"genre", "G"},
                                 {"album", "Al"},
                                 {"artist", "Ar"},
                                 {"comment", "Cm"},
                                 {"copyright", "Cp"},
                                 {"author", "Au"},
                                 {"title", "T"}});
     },
     {"Duration: N/A", "Bit Rate: N/A", "Title: T", "Author: Au", "Copyright: Cp", "Comment: Cm", "Album: Al",
      "Genre: G"}},
    {"artist stands in for the author", [](AVFormatContext& c) { SetMetadata(&c.metadata, {{"artist", "Ar"}}); },
     {"Duration: N/A", "Bit Rate: N/A", "Author: Ar"}},
    {"keys match without regard to case", [](AVFormatContext& c) { SetMetadata(&c.metadata, {{"TITLE", "Up"}}); },
     {"Duration: N/A", "Bit Rate: N/A", "Title: Up"}},
    {"an empty text has no line",
     [](AVFormatContext& c) { SetMetadata(&c.metadata, {{"title", ""}, {"titles", "not a match"}}); },
     {"Duration: N/A", "Bit Rate: N/A"}},
    {"year from the date, track from n/total",
     [](AVFormatContext& c) { SetMetadata(&c.metadata, {{"date", "2009-05-01"}, {"track", "3/12"}}); },
     {"Duration: N/A", "Bit Rate: N/A", "Year: 2009", "Track: #3"}},
    {"year tag", [](AVFormatContext& c) { SetMetadata(&c.metadata, {{"year", "1999"}}); },
     {"Duration: N/A", "Bit Rate: N/A", "Year: 1999"}},
    {"no number, no line",
     [](AVFormatContext& c) { SetMetadata(&c.metadata, {{"date", "unknown"}, {"track", "0"}}); },
     {"Duration: N/A", "Bit Rate: N/A"}},
    {"time stamp in local time, before the texts",
     [](AVFormatContext& c) {
       // 05:06:07 UTC plus the nine hours of the fixture's zone is 14:06:07. The title is set
       // first, so the expected order does not come from the order of insertion.
       SetMetadata(&c.metadata, {{"title", "T"}, {"creation_time", "2021-03-04T05:06:07.000000Z"}});
     },
     {"Duration: N/A", "Bit Rate: N/A", "Time Stamp: 2021-03-04 14:06:07", "Title: T"}},
    {"time stamp 0 has no line",
     [](AVFormatContext& c) { SetMetadata(&c.metadata, {{"creation_time", "1970-01-01T00:00:00Z"}}); },
     {"Duration: N/A", "Bit Rate: N/A"}},
    {"unreadable time stamp has no line",
     [](AVFormatContext& c) { SetMetadata(&c.metadata, {{"creation_time", "yesterday"}}); },
     {"Duration: N/A", "Bit Rate: N/A"}},
};

TEST_F(SyntheticReportTest, FileLines) {
  for (const TFileCase& c : kFileCases) {
    SCOPED_TRACE(c.What);
    test::AllocatedContextPtr context = Bare();
    ASSERT_TRUE(context);
    c.Setup(*context);
    // No input format is set, so both format names are empty and their lines end in the space
    // after the colon.
    const TPatterns head = {std::string("File Name: ") + kNoFile, "Format Name: ", "Format Long Name: ",
                            "File Size: 0 Byte"};
    TPatterns expected = head;
    expected.insert(expected.end(), c.After.begin(), c.After.end());
    // LinesMatch also compares the number of lines, so an unwanted line fails a case just as a
    // missing one does. This is what proves the "has no line" cases.
    EXPECT_TRUE(test::LinesMatch(test::ReportLines(Report(context.get())), expected));
  }
}

// AV_NOPTS_VALUE is a huge negative number that would pass for a real time. The record gives -1
// for the unknown start and duration instead.
TEST_F(SyntheticReportTest, RecordNeverHoldsTheNoValueMarker) {
  test::AllocatedContextPtr context = Bare();
  ASSERT_TRUE(context);
  context->bit_rate = 128999;
  SetMetadata(&context->metadata, {{"creation_time", "2021-03-04T05:06:07Z"}, {"date", "2009"}, {"track", "7"}});
  TAVProbe probe;
  probe.Attach(context.get());
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  EXPECT_EQ(info.StartTime, -1);
  EXPECT_EQ(info.Duration, -1);
  // The record keeps bits per second in full; only the report's text cuts them to 128 Kbps.
  EXPECT_EQ(info.BitRate, 128999);
  // Seconds since 1970 in UTC for 2021-03-04 05:06:07. The fixture's time zone must not shift it,
  // since only the printed line is in local time.
  EXPECT_EQ(info.TimeStamp, 1614834367);
  EXPECT_EQ(info.Year, 2009);
  EXPECT_EQ(info.Track, 7);
  EXPECT_EQ(info.Title, "");
}

// A context that knows no size (no byte reader here) takes the size of the
// file of its name; a folder or a missing file leaves 0.
TEST_F(SyntheticReportTest, FileSizeFallsBackToTheFileSystem) {
  const std::string dir = test::MakeTempDir("probe-size");
  const std::string file = dir + "/sized.bin";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its size is asked for. 1536 / 1024 gives the expected 1.50 KB.
  std::ofstream(file, std::ios::binary) << std::string(1536, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {file, "File Size: 1.50 KB"},
      {dir, "File Size: 0 Byte"},
      {kNoFile, "File Size: 0 Byte"},
  };
  for (const auto& [url, line] : cases) {
    SCOPED_TRACE(url);
    test::AllocatedContextPtr context = Bare(url);
    ASSERT_TRUE(context);
    const TPatterns lines = test::ReportLines(Report(context.get()));
    // Fatal, so that lines[3] exists. The size is the fourth line, after the file name and the two
    // format names.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], line);
  }
  std::filesystem::remove_all(dir);
}

// Programs in the context's order, each followed by the streams it lists in
// its order; unlisted streams get no line.
TEST_F(SyntheticReportTest, ProgramsGroupTheirStreams) {
  test::AllocatedContextPtr context = Bare();
  ASSERT_TRUE(context);
  // The format decides whether stream ids are printed; MPEG-TS shows them, which the "[0x1e...]"
  // parts below depend on.
  context->iformat = ff::av_find_input_format("mpegts");
  ASSERT_TRUE(context->iformat);
  for (AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO}) {
    AVStream* s = test::AddStream(*context, kind, {1, 90000});
    ASSERT_TRUE(s);
    // Streams 0, 1 and 2 get the ids 0x1e0, 0x1e1 and 0x1e2, so the last hex digit equals the
    // index. The helper below relies on this when it builds the id from the index.
    s->id = 0x1E0 + s->index;
  }
  AVProgram* first = ff::av_new_program(context.get(), 7);
  AVProgram* second = ff::av_new_program(context.get(), 9);
  AVProgram* third = ff::av_new_program(context.get(), 12);
  ASSERT_TRUE(first && second && third);
  // The first program has both names, the second none and the third only a provider, which covers
  // "N/A" on both sides of the "@" and on one.
  SetMetadata(&first->metadata, {{"service_provider", "Prov"}, {"service_name", "Name"}});
  SetMetadata(&third->metadata, {{"service_provider", "Prov"}});
  // The number 7 is the program's id, not its place in the context. Stream 2 is added before
  // stream 0 to show that the program's order wins over index order, and stream 1 is in no
  // program, so it must not appear.
  ff::av_program_add_stream_index(context.get(), 7, 2);
  ff::av_program_add_stream_index(context.get(), 7, 0);

  // The codec description comes from the linked libavcodec through CodecText, so the test does not
  // depend on that library's wording.
  const auto stream = [&](int i, const std::string& tail) {
    return "Stream #" + std::to_string(i) + "[0x1e" + std::to_string(i) + "], 1/90000: " +
           test::CodecText(*context->streams[i]) + tail;
  };
  // Stream 2 is audio and so has no tbn part, while stream 0 is video and shows 90k. A program
  // without streams still gets its heading.
  const TPatterns expected = {std::string("File Name: ") + kNoFile,
                              "Format Name: mpegts",
                              "Format Long Name: MPEG-TS (MPEG-2 Transport Stream)",
                              "File Size: 0 Byte",
                              "Duration: N/A",
                              "Bit Rate: N/A",
                              "Program 7 Prov@Name",
                              stream(2, ", Duration: N/A"),
                              stream(0, ", 90k tbn, Duration: N/A"),
                              "Program 9 N/A@N/A",
                              "Program 12 Prov@N/A"};
  EXPECT_TRUE(test::LinesMatch(test::ReportLines(Report(context.get())), expected));
}

struct TStreamCase {
  const char* What;
  // Receives the context as well as the stream, because the format that decides about ids belongs
  // to the context.
  std::function<void(AVFormatContext&, AVStream&)> Setup;
  // The expected line, "{C}" standing for the codec description.
  std::string Line;
};

// Every line holds "{C}" once, and the test depends on finding it. The time base is printed
// reduced, 2/50 as 1/25, while 0/0 is printed unchanged and gives no tbn. A real frame rate of
// 30000/1001 rounds to 29.97 tbr, and one of 0/0 leaves the tbr out.
const TStreamCase kStreamCases[] = {
    {"video, time base only", [](AVFormatContext&, AVStream&) {}, "Stream #0, 1/90000: {C}, 90k tbn, Duration: N/A"},
    {"time base reduced by the gcd", [](AVFormatContext&, AVStream& s) { s.time_base = {2, 50}; },
     "Stream #0, 1/25: {C}, 25 tbn, Duration: N/A"},
    {"tbr of an NTSC rate", [](AVFormatContext&, AVStream& s) { s.r_frame_rate = {30000, 1001}; },
     "Stream #0, 1/90000: {C}, 29.97 tbr, 90k tbn, Duration: N/A"},
    {"whole tbr, 1k tbn",
     [](AVFormatContext&, AVStream& s) {
       s.r_frame_rate = {25, 1};
       s.time_base = {1, 1000};
     },
     "Stream #0, 1/1000: {C}, 25 tbr, 1k tbn, Duration: N/A"},
    {"stream id in lower-case hex where the format shows ids",
     [](AVFormatContext& c, AVStream& s) {
       c.iformat = ff::av_find_input_format("mpegts");
       s.id = 0x1E1;
     },
     "Stream #0[0x1e1], 1/90000: {C}, 90k tbn, Duration: N/A"},
    {"no id where the format does not show ids",
     [](AVFormatContext& c, AVStream& s) {
       // The same id as in the case before, so the format alone makes the difference.
       c.iformat = ff::av_find_input_format("matroska");
       s.id = 0x1E1;
     },
     "Stream #0, 1/90000: {C}, 90k tbn, Duration: N/A"},
    {"id and language",
     [](AVFormatContext& c, AVStream& s) {
       c.iformat = ff::av_find_input_format("mpegts");
       s.id = 0xAB;
       SetMetadata(&s.metadata, {{"language", "eng"}});
     },
     "Stream #0[0xab](eng), 1/90000: {C}, 90k tbn, Duration: N/A"},
    {"container aspect differs from the codec's",
     [](AVFormatContext&, AVStream& s) {
       // The display aspect is the frame size times the pixel aspect: 720 * 16 / (576 * 11) =
       // 11520 / 6336, which reduces to 20:11.
       s.codecpar->width = 720;
       s.codecpar->height = 576;
       s.codecpar->sample_aspect_ratio = {1, 1};
       s.sample_aspect_ratio = {16, 11};
     },
     "Stream #0, 1/90000: {C}, PAR 16:11 DAR 20:11, 90k tbn, Duration: N/A"},
    {"unset container aspect, whatever the codec says",
     [](AVFormatContext&, AVStream& s) {
       // A numerator of 0 means the container states no aspect. That is not a difference from the
       // codec's 4:3, so no PAR and DAR are added after the codec description.
       s.codecpar->width = 720;
       s.codecpar->height = 576;
       s.codecpar->sample_aspect_ratio = {4, 3};
       s.sample_aspect_ratio = {0, 1};
     },
     "Stream #0, 1/90000: {C}, 90k tbn, Duration: N/A"},
    {"equal aspects written differently",
     [](AVFormatContext&, AVStream& s) {
       // 24/22 reduces to 12/11, so the aspects must be compared as ratios and not field by field.
       s.codecpar->width = 352;
       s.codecpar->height = 288;
       s.codecpar->sample_aspect_ratio = {12, 11};
       s.sample_aspect_ratio = {24, 22};
     },
     "Stream #0, 1/90000: {C}, 90k tbn, Duration: N/A"},
    {"video without a real frame rate", [](AVFormatContext&, AVStream& s) { s.r_frame_rate = {0, 0}; },
     "Stream #0, 1/90000: {C}, 90k tbn, Duration: N/A"},
    {"audio has no rates",
     [](AVFormatContext&, AVStream& s) {
       // The frame rate is set on purpose: with a video stream it would print as 25 tbr, so its
       // absence shows that the stream's kind decides.
       s.codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
       s.time_base = {1, 44100};
       s.r_frame_rate = {25, 1};
     },
     "Stream #0, 1/44100: {C}, Duration: N/A"},
    {"start time and duration",
     [](AVFormatContext&, AVStream& s) {
       // Stream times count in the stream's time base, not in microseconds: 1500 / 1000 is 1.5 s,
       // and 3723456 ms is 1 h 2 min 3.456 s.
       s.time_base = {1, 1000};
       s.start_time = 1500;
       s.duration = 3723456;
     },
     "Stream #0, 1/1000: {C}, 1k tbn, StartTime: 1.500000, Duration: 01:02:03.456"},
    {"start time 0", [](AVFormatContext&, AVStream& s) { s.start_time = 0; },
     "Stream #0, 1/90000: {C}, 90k tbn, StartTime: 0.000000, Duration: N/A"},
    {"time base 0/0 is shown as it is", [](AVFormatContext&, AVStream& s) { s.time_base = {0, 0}; },
     "Stream #0, 0/0: {C}, Duration: N/A"},
};

TEST_F(SyntheticReportTest, StreamLines) {
  for (const TStreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.What);
    test::AllocatedContextPtr context = Bare();
    ASSERT_TRUE(context);
    AVStream* stream = test::AddStream(*context, AVMEDIA_TYPE_VIDEO, {1, 90000});
    ASSERT_TRUE(stream);
    c.Setup(*context, *stream);
    std::string expected = c.Line;
    // This must come after Setup, which may change the kind, size or aspect that CodecText reads.
    // A Line without "{C}" would make replace throw std::out_of_range.
    expected.replace(expected.find("{C}"), 3, test::CodecText(*stream));
    // An exact comparison of one line, made without a probe; the {T} and {D} patterns of
    // LinesMatch do not apply here.
    EXPECT_EQ(DescribeStream(*context, 0), expected);
  }
}

}  // namespace
}  // namespace kst

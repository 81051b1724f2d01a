// Helpers of the probe tests: opening fixtures the way the player does,
// capturing FFmpeg's log lines, and matching report lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/util/av_owners.h"

namespace kst::test {

// The fixture file exists (the generator may not have written it yet).
bool HaveFixture(const std::string& name);

// Opens a fixture with OpenMediaInput and reads its stream information, like
// the read thread; null (and a test failure) when either step fails.
AVInputContextPtr OpenFixture(const std::string& name);

// A context that was never opened, for exact numeric cases.
struct AllocatedContextDeleter {
  void operator()(AVFormatContext* c) const { ff::avformat_free_context(c); }
};
using AllocatedContextPtr = std::unique_ptr<AVFormatContext, AllocatedContextDeleter>;
AllocatedContextPtr AllocContext(const std::string& url);
// A new stream of Kind with time base TimeBase; no start time, no duration.
AVStream* AddStream(AVFormatContext& context, AVMediaType kind, AVRational timeBase);

struct TLogLine {
  int Level;
  bool WithContext;  // logged with a context object
  std::string Text;
  bool operator==(const TLogLine&) const = default;
};
void PrintTo(const TLogLine& line, std::ostream* os);

// Routes FFmpeg's log lines into Lines() while alive; the library's default
// handler is back in place afterwards. One at a time.
class TLogCapture {
 public:
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  std::vector<TLogLine> Lines() const;
  void Clear();
};

// The report's lines; fails the test unless every line ends with "\r\n".
std::vector<std::string> ReportLines(const std::string& text);

// Compares lines with patterns: literal text in which {T} stands for a
// "seconds.micros" time, {D} for a TimeToText duration and {N} for a number.
::testing::AssertionResult LinesMatch(const std::vector<std::string>& lines, const std::vector<std::string>& patterns);

// What avcodec_string writes for the stream's parameters in decoding mode.
std::string CodecText(const AVStream& stream);

}  // namespace kst::test

/*
 * Gives the probe tests their inputs and their checks. Inputs are either fixture files opened
 * through the engine's own opener or empty contexts that a test fills by hand, and the returned
 * pointer owns the context in both cases. Log lines are caught by a process-wide libavutil
 * callback that writes to one shared, locked list, so only one capture should be alive at a time.
 * A report is checked by splitting it into lines and then matching each against a pattern.
 */
#include "probe/probe_test_support.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "engine/playback/media_input.h"
#include "engine/util/text_helpers.h"
#include "support/test_support.h"

namespace kst::test {

// Only a negative size counts as missing, so an empty file is present.
bool HaveFixture(const std::string& name) { return GetFileSize(Fixture(name)) >= 0; }

AVInputContextPtr OpenFixture(const std::string& name) {
  AVInputContextPtr input;
  const int err = OpenMediaInput(Fixture(name), TInputOptions{}, AVIOInterruptCB{nullptr, nullptr}, input);
  // The failure is recorded without ending the test, and null is returned, so callers still have
  // to assert on the result before using it.
  if (err < 0) {
    ADD_FAILURE() << OpenErrorText(Fixture(name), err);
    return nullptr;
  }
  // Opening alone may leave codec parameters incomplete; this reads ahead to fill them in. On
  // failure the local owner closes the input.
  if (ff::avformat_find_stream_info(input.get(), nullptr) < 0) {
    ADD_FAILURE() << name << ": could not find codec parameters";
    return nullptr;
  }
  return input;
}

AllocatedContextPtr AllocContext(const std::string& url) {
  AllocatedContextPtr context(ff::avformat_alloc_context());
  if (context) context->url = ff::av_strdup(url.c_str());  // freed with the context
  return context;
}

AVStream* AddStream(AVFormatContext& context, AVMediaType kind, AVRational timeBase) {
  // The context owns the new stream and gives it the next index, so callers must not free it.
  AVStream* stream = ff::avformat_new_stream(&context, nullptr);
  if (!stream) return nullptr;
  stream->codecpar->codec_type = kind;
  stream->time_base = timeBase;
  stream->start_time = AV_NOPTS_VALUE;
  stream->duration = AV_NOPTS_VALUE;
  return stream;
}

void PrintTo(const TLogLine& line, std::ostream* os) {
  *os << "{level " << line.Level << (line.WithContext ? ", with context" : ", no context") << ", \"";
  // Line ends are written as \n to keep a failure message on one line and make a missing one
  // visible.
  for (char c : line.Text) *os << (c == '\n' ? std::string("\\n") : std::string(1, c));
  *os << "\"}";
}

namespace {
// The callback has no user pointer and may run on a library thread, hence globals behind a lock.
std::mutex gLogMutex;
std::vector<TLogLine> gLogLines;

// Nothing is filtered by level here: libavutil leaves that to its default callback, so this one
// sees lines that would not be printed. Text beyond 1023 characters is cut.
void CaptureLine(void* avcl, int level, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard lock(gLogMutex);
  gLogLines.push_back({level, avcl != nullptr, text});
}
}  // namespace

TLogCapture::TLogCapture() {
  // Clearing before the callback is installed keeps lines of an earlier capture out of this one.
  Clear();
  ff::av_log_set_callback(CaptureLine);
}

// Restores libavutil's default, not whatever callback was set before.
TLogCapture::~TLogCapture() { ff::av_log_set_callback(ff::av_log_default_callback); }

std::vector<TLogLine> TLogCapture::Lines() const {
  // The list is copied under the lock, so the caller's copy stays unchanged while logging goes on.
  std::lock_guard lock(gLogMutex);
  return gLogLines;
}

void TLogCapture::Clear() {
  std::lock_guard lock(gLogMutex);
  gLogLines.clear();
}

std::vector<std::string> ReportLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // An empty text gives no lines at all, not one empty line.
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the report does not end with \\r\\n: " << text.substr(start);
      break;
    }
    const std::string line = text.substr(start, end - start);
    // Only the pair \r\n separates lines, so a lone \r or \n, from a metadata text for instance,
    // ends up inside a line and is caught here.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray line break in: " << line;
    lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

namespace {
// Consumes Count or more digits at Pos; false when there are fewer.
bool Digits(const std::string& s, std::size_t& pos, std::size_t count, bool exact) {
  std::size_t n = 0;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && (!exact || n < count)) ++pos, ++n;
  // With exact set, the loop stops after count digits and leaves further ones for the next step:
  // of "1234567" with a count of 6, the 7 remains and fails the match.
  return n >= count;
}

bool Char(const std::string& s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Whole-line match of Line against Pattern ({T}, {D}, {N}; the rest literal).
bool Matches(const std::string& line, const std::string& pattern) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    // Near the pattern's end compare looks at the characters that are left, so it cannot run past
    // it.
    if (pattern.compare(i, 3, "{N}") == 0) {
      if (!Digits(line, pos, 1, false)) return false;
      i += 3;
    } else if (pattern.compare(i, 3, "{T}") == 0) {
      // {T} takes seconds with six decimals and an optional sign, as in -0.500000.
      if (pos < line.size() && line[pos] == '-') ++pos;
      if (!Digits(line, pos, 1, false) || !Char(line, pos, '.') || !Digits(line, pos, 6, true)) return false;
      i += 3;
    } else if (pattern.compare(i, 3, "{D}") == 0) {
      // {D} takes hours of two or more digits, then exactly two, two and three, as in
      // 01:02:03.456.
      if (!Digits(line, pos, 2, false) || !Char(line, pos, ':') || !Digits(line, pos, 2, true) ||
          !Char(line, pos, ':') || !Digits(line, pos, 2, true) || !Char(line, pos, '.') || !Digits(line, pos, 3, true))
        return false;
      i += 3;
    } else if (!Char(line, pos, pattern[i++])) {
      return false;
    }
  }
  // Without this check, text after the matched part would go unnoticed.
  return pos == line.size();
}
}  // namespace

::testing::AssertionResult LinesMatch(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
  std::string problems;
  // Runs to the longer of the two lists and gathers every difference, so one failure shows them
  // all.
  for (std::size_t i = 0; i < std::max(lines.size(), patterns.size()); ++i) {
    if (i >= lines.size()) {
      problems += "\n  missing line " + std::to_string(i) + ": " + patterns[i];
    } else if (i >= patterns.size()) {
      problems += "\n  extra line " + std::to_string(i) + ": " + lines[i];
    } else if (!Matches(lines[i], patterns[i])) {
      problems += "\n  line " + std::to_string(i) + ":\n    got:      " + lines[i] + "\n    expected: " + patterns[i];
    }
  }
  if (problems.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "report lines differ:" << problems;
}

std::string CodecText(const AVStream& stream) {
  AVCodecContextPtr codec(ff::avcodec_alloc_context3(nullptr));
  char text[256] = "";
  // If the allocation or the copy of the parameters fails, the text stays empty.
  if (codec && ff::avcodec_parameters_to_context(codec.get(), stream.codecpar) >= 0)
    ff::avcodec_string(text, sizeof text, codec.get(), 0);
  return text;
}

}  // namespace kst::test

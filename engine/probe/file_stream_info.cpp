/*
 * Collects the file-level facts of an opened input from its context fields and metadata tags.
 * Missing times become -1, while missing or unreadable numbers from tags become 0 and missing
 * texts stay empty; the report relies on these values to decide what to show.
 */
#include "engine/probe/file_stream_info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/binding/avutil_stubs.h"
#include "engine/probe/metadata_value.h"

namespace kst {

namespace {

// The leading decimal number of a tag such as "2009-05-01" or "7/12"; 0 when
// there is none or it does not fit.
std::int32_t LeadingNumber(const std::string& text) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number read as 0.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The 32-bit limits matter where long is 64 bits wide: 3000000000 parses without ERANGE but does
  // not fit the result.
  if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<std::int32_t>(value);
}

std::int64_t CreationTime(const AVDictionary* metadata) {
  const std::string text = MetadataValue(metadata, "creation_time", "");
  std::int64_t microseconds = 0;
  // The last argument 0 asks for a date rather than a duration; the result is in microseconds
  // since 1970 and is cut to whole seconds below.
  if (text.empty() || ff::av_parse_time(&microseconds, text.c_str(), 0) < 0) return 0;
  return microseconds / 1000000;
}

std::int32_t YearOf(const AVDictionary* metadata) {
  // A date that does not begin with a positive number, such as "May 2009", gives 0 and lets the
  // "year" tag decide.
  const std::int32_t year = LeadingNumber(MetadataValue(metadata, "date", ""));
  return year > 0 ? year : LeadingNumber(MetadataValue(metadata, "year", ""));
}

std::int32_t ClampToInt32(std::int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

TFileStreamInfo ReadFileStreamInfo(const AVFormatContext& context) {
  const AVDictionary* metadata = context.metadata;
  TFileStreamInfo info;
  info.StartTime = context.start_time == AV_NOPTS_VALUE ? -1 : context.start_time;
  info.Duration = context.duration == AV_NOPTS_VALUE ? -1 : context.duration;
  // The context's rate is 64 bits wide. One too large is held at the limit: 3000000000 becomes
  // 2147483647 instead of wrapping to a negative number.
  info.BitRate = ClampToInt32(context.bit_rate);
  info.TimeStamp = CreationTime(metadata);
  info.Year = YearOf(metadata);
  info.Track = LeadingNumber(MetadataValue(metadata, "track", ""));
  info.Title = MetadataValue(metadata, "title", "");
  info.Author = MetadataValue(metadata, "author", "");
  if (info.Author.empty()) info.Author = MetadataValue(metadata, "artist", "");
  info.Copyright = MetadataValue(metadata, "copyright", "");
  info.Comment = MetadataValue(metadata, "comment", "");
  info.Album = MetadataValue(metadata, "album", "");
  info.Genre = MetadataValue(metadata, "genre", "");
  return info;
}

}  // namespace kst

/*
 * Turns sizes, times, dates and open failures into display text, next to small helpers that trim
 * text and measure files. Dates travel as a count of days: UnixToLocalDateTime builds one, and
 * DateTimeToText has Decode split it into calendar fields before writing them by the picture.
 * Decode works in whole milliseconds and leaves the day number to CivilFromDays. The functions
 * keep no state of their own, but read the C library's time zone and locale.
 */
#include "engine/util/text_helpers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

extern "C" {
#include <libavutil/error.h>
}

namespace kst {

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // A non-blank character exists by now, so the second search succeeds: for "\tab " it finds 2,
  // and 2 - 1 + 1 keeps two characters.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::int64_t GetFileSize(const std::string& fileName) {
  struct stat st {};
  if (fileName.empty() || stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

namespace {
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}
}  // namespace

std::string SizeToText(std::int64_t bytes) {
  constexpr std::int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
  // The tests are strict: exactly 1024 bytes reads "1024 Byte", while 1536 reads "1.50 KB".
  if (bytes > GB) return Format("%.2f GB", static_cast<double>(bytes) / GB);
  if (bytes > MB) return Format("%.2f MB", static_cast<double>(bytes) / MB);
  if (bytes > KB) return Format("%.2f KB", static_cast<double>(bytes) / KB);
  return std::to_string(bytes) + " Byte";
}

double TimeZoneOffset() {
  // Must come first, since tzset is what fills timezone.
  tzset();
  return -static_cast<double>(timezone) / 86400.0;  // timezone: seconds west of UTC
}

TDateTime UnixToLocalDateTime(std::int64_t unixSeconds) {
  // 25569 is the day number of 1970-01-01 counted from 1899-12-30.
  return TimeZoneOffset() + static_cast<double>(unixSeconds) / 86400.0 + 25569.0;
}

namespace {
struct TCivil {
  int year, month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  // Counts from 0000-03-01 instead, so that a leap day falls at the very end of a year.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Years run from March up to here, so January and February belong to the next calendar year: z =
  // 0 gives era 4, yoe 369 and month 1, hence 369 + 1600 + 1 = 1970.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

TCivil Decode(TDateTime value) {
  // Milliseconds since 1899-12-30, rounded as the calendar type rounds them.
  const std::int64_t msecs = std::llround(value * 86400000.0);
  std::int64_t days = msecs / 86400000;
  std::int64_t inDay = msecs % 86400000;
  // Division truncates toward zero, so a value before the epoch leaves a negative remainder: -0.25
  // gives day 0 and minus six hours, corrected here to day -1 at 18:00, which is 1899-12-29.
  if (inDay < 0) {
    inDay += 86400000;
    --days;
  }
  TCivil c{};
  CivilFromDays(days - 25569, c.year, c.month, c.day);
  c.hour = static_cast<int>(inDay / 3600000);
  c.minute = static_cast<int>(inDay / 60000 % 60);
  c.second = static_cast<int>(inDay / 1000 % 60);
  return c;
}

std::string Pad(int value, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}
}  // namespace

std::string DateTimeToText(const std::string& picture, TDateTime value) {
  const TCivil c = Decode(value);
  std::string out;
  for (std::size_t i = 0; i < picture.size();) {
    // Near the end of the picture compare sees only the characters left, so a cut-off token does
    // not match and is copied as text.
    auto at = [&](const char* token) { return picture.compare(i, 2, token) == 0; };
    if (picture.compare(i, 4, "yyyy") == 0) {
      out += Pad(c.year, 4);
      i += 4;
    } else if (at("mm")) {
      out += Pad(c.month, 2), i += 2;
    } else if (at("dd")) {
      out += Pad(c.day, 2), i += 2;
    } else if (at("hh")) {
      out += Pad(c.hour, 2), i += 2;
    } else if (at("nn")) {
      out += Pad(c.minute, 2), i += 2;
    } else if (at("ss")) {
      out += Pad(c.second, 2), i += 2;
    } else {
      out += picture[i++];
    }
  }
  return out;
}

std::string TimeToText(std::int64_t t) {
  const std::int64_t hours = t / 1000000 / 60 / 60;
  const std::int64_t minutes = (t / 1000000 / 60) % 60;
  const std::int64_t seconds = (t / 1000000) % 60;
  // Cut off, not rounded: 3723004999 microseconds reads "01:02:03.004".
  const std::int64_t millis = (t % 1000000) * 1000 / 1000000;
  char text[64];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(millis));
  return text;
}

int UnknownFormatError() { return AVERROR(EILSEQ); }

std::string OpenErrorText(const std::string& fileName, int errorCode) {
  std::string tail;
  if (errorCode == AVERROR(EDOM)) {
    tail =
        ": Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
        "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
        "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.";
  } else if (errorCode == AVERROR(EINVAL) || errorCode == AVERROR_INVALIDDATA) {
    tail = ": Error while parsing header";
  } else if (errorCode == UnknownFormatError()) {
    tail = ": Unknown format";
  } else if (errorCode == AVERROR(EIO)) {
    tail = ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
  } else if (errorCode == AVERROR(ENOMEM)) {
    tail = ": memory allocation error occurred";
  } else if (errorCode == AVERROR(ENOENT)) {
    tail = ": no such file or directory";
  } else {
    // Codes without a text of their own end up here.
    tail = ": Error while opening file";
  }
  return fileName + tail;
}

}  // namespace kst

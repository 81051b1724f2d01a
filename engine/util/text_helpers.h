// Texts shared by the engine and the probe: sizes, times, dates and the
// messages for a failed open. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kst {

// Text without the blanks (spaces, tabs, line ends) at either end.
std::string TrimBlanks(const std::string& text);

// The file's size in bytes; -1 when there is no such file (a folder is none).
std::int64_t GetFileSize(const std::string& fileName);

// "%.2f GB" / "%.2f MB" / "%.2f KB" above each power of 1024, else "%d Byte";
// the decimal separator is the C library locale's.
std::string SizeToText(std::int64_t bytes);

// The standard-time offset from UTC in days (daylight saving never applies).
double TimeZoneOffset();

// A calendar value: days since 1899-12-30 00:00, the fraction the time of day.
using TDateTime = double;

TDateTime UnixToLocalDateTime(std::int64_t unixSeconds);

// Writes Value by a picture where yyyy, mm, dd, hh, nn, ss stand for the year,
// month, day, hour, minute and second; other characters are copied.
std::string DateTimeToText(const std::string& picture, TDateTime value);

// "%.2d:%.2d:%.2d.%.3d" of a microsecond count; hours are not reduced mod 24.
std::string TimeToText(std::int64_t microseconds);

// The message for a failed open of FileName with the library's error code.
std::string OpenErrorText(const std::string& fileName, int errorCode);

// Code the engine passes to OpenErrorText when no input format recognised the
// file (today's library reports that as invalid data, like a broken header).
int UnknownFormatError();

}  // namespace kst

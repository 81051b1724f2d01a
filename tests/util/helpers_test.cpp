// Shared text and arithmetic helpers: size, time and date
// texts, the open-failure messages, file sizes, rationals, Clip and
// FreePacket, over the documented examples and their edge cases.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "engine/binding/avcodec_stubs.h"
#include "engine/util/media_helpers.h"
#include "engine/util/text_helpers.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace kst;

namespace {

// Minutes are written nn because mm already stands for the month.
const char* kReportPicture = "yyyy-mm-dd hh:nn:ss";

// ---------------------------------------------------------------- SizeToText

struct SizeCase {
  std::int64_t bytes;
  const char* text;
};

// The unit changes only above a power of 1024, not at it: 1048576 bytes still read 1024.00 KB, and
// one byte more reads 1.00 MB. Two decimals are rounded, so 1234567 / 1048576 = 1.177 gives 1.18.
// GB is the largest unit, which is why the greatest 64-bit value shows 8589934592.00 GB.
TEST(SizeToText, Table) {
  const std::vector<SizeCase> cases = {
      {0, "0 Byte"},
      {-1, "-1 Byte"},
      {1, "1 Byte"},
      {1023, "1023 Byte"},
      {1024, "1024 Byte"},  // 1024 itself stays in the byte form
      {1025, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},
      {1234567, "1.18 MB"},
      {1073741824, "1024.00 MB"},
      {1073741825, "1.00 GB"},
      {5368709120LL, "5.00 GB"},  // beyond 32 bits
      {5905580032LL, "5.50 GB"},
      {1099511627776LL, "1024.00 GB"},
      {std::numeric_limits<std::int64_t>::max(), "8589934592.00 GB"},
      {-1073741825LL, "-1073741825 Byte"},  // negatives never leave the byte form
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 Byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeToText(c.bytes), c.text) << "bytes = " << c.bytes;
}

// The installed locales (`locale -a`), in order.
std::vector<std::string> InstalledLocales() {
  std::vector<std::string> names;
  std::string list;
  // The exit code is not looked at: when the command gives no output, the list stays empty and the
  // caller has only the locale it adds itself.
  test::RunCommand("locale -a 2>/dev/null", list);
  std::istringstream lines(list);
  for (std::string name; std::getline(lines, name);) {
    while (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Restores LC_NUMERIC when the test ends.
class NumericLocaleGuard {
 public:
  // A null locale only asks for the current one. The answer is copied into a string because a
  // later setlocale may overwrite the buffer it points to.
  NumericLocaleGuard() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {}
  ~NumericLocaleGuard() { std::setlocale(LC_NUMERIC, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST(SizeToText, UsesTheCLibraryLocaleDecimalSeparator) {
  // Declared before the search, so the old locale also comes back when the test is skipped or a
  // check fails.
  NumericLocaleGuard guard;
  std::optional<std::string> comma;
  // The build's own de_DE first (found through LOCPATH), then whatever the
  // machine has.
  std::vector<std::string> names = InstalledLocales();
  // Put at the front so that index 0 marks the build's own locale in the loop below.
  names.insert(names.begin(), "de_DE.UTF-8");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const bool own = i == 0;
    // LOCPATH is set just for this one setlocale call. Left in place, it would also steer the
    // lookup of the machine's own locales, which live elsewhere.
    if (own) setenv("LOCPATH", KESTRUNE_LOCALE_DIR, 1);
    const bool set = std::setlocale(LC_NUMERIC, name.c_str()) != nullptr;
    if (own) unsetenv("LOCPATH");
    if (!set) continue;
    // A locale's name does not tell its separator, so the active locale is asked.
    if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
      comma = name;
      // Leaving the loop here keeps the comma locale active for the checks below.
      break;
    }
  }
  if (!comma) GTEST_SKIP() << "no installed locale has a comma as its decimal separator";
  SCOPED_TRACE("locale " + *comma);
  EXPECT_EQ(SizeToText(1536), "1,50 KB");
  EXPECT_EQ(SizeToText(1048577), "1,00 MB");
  EXPECT_EQ(SizeToText(1073741824), "1024,00 MB");  // no thousands grouping
  EXPECT_EQ(SizeToText(5905580032LL), "5,50 GB");
  EXPECT_EQ(SizeToText(1024), "1024 Byte");
}

TEST(SizeToText, CLocaleUsesAPoint) {
  NumericLocaleGuard guard;
  // Set explicitly, so the result does not depend on the locale the process happens to have.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  EXPECT_EQ(SizeToText(1536), "1.50 KB");
}

// ---------------------------------------------------------------- TimeToText

struct TimeCase {
  std::int64_t us;
  const char* text;
};

// Each field is a quotient or remainder of whole milliseconds. 5025678000 us is 5025 s and 678 ms,
// and 5025 s is 1 h 23 min 45 s. For the greatest value, 9223372036854 s less 2562047788 full
// hours leaves 54 s, hence 00:54.775. In negative values the sign comes on top of the zero-padded
// digits, so -1 s reads -01 and -1 ms reads -001, while a field of zero has no sign.
TEST(TimeToText, Table) {
  const std::int64_t kSec = 1000000, kMin = 60 * kSec, kHour = 60 * kMin;
  const std::vector<TimeCase> cases = {
      {0, "00:00:00.000"},
      {999, "00:00:00.000"},  // below one millisecond: truncated
      {1000, "00:00:00.001"},
      {999999, "00:00:00.999"},
      {kSec, "00:00:01.000"},
      {kMin - 1, "00:00:59.999"},
      {kMin, "00:01:00.000"},
      {kHour - 1, "00:59:59.999"},
      {kHour + 23 * kMin + 45 * kSec + 678000, "01:23:45.678"},
      {24 * kHour, "24:00:00.000"},  // hours are not reduced modulo 24
      {100 * kHour, "100:00:00.000"},
      {std::numeric_limits<std::int64_t>::max(), "2562047788:00:54.775"},
      // Negatives: truncation toward zero, each remainder with the dividend's sign.
      {-1, "00:00:00.000"},
      {-1000, "00:00:00.-001"},
      {-1500000, "00:00:-01.-500"},
      {-(kHour + 23 * kMin + 45 * kSec + 678000), "-01:-23:-45.-678"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047788:00:-54.-775"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeToText(c.us), c.text) << "us = " << c.us;
}

// ------------------------------------------------------------- OpenErrorText

struct ErrorCase {
  int code;
  // Names the code in the failure message, since the number alone says little.
  const char* what;
  std::string text;
};

// EINVAL and INVALIDDATA share one text. A code without a text of its own ends in the general
// message, and that includes 0 and the end-of-file code, which get no special treatment here.
TEST(OpenErrorText, EveryRowExactly) {
  const std::string imageSyntax =
      "a.avi: Incorrect image filename syntax.\r\n"
      "Use '%d' to specify the image number:\r\n"
      "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
      "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.";
  const std::vector<ErrorCase> cases = {
      {AVERROR(EDOM), "EDOM", imageSyntax},
      {AVERROR(EINVAL), "EINVAL", "a.avi: Error while parsing header"},
      {AVERROR_INVALIDDATA, "INVALIDDATA", "a.avi: Error while parsing header"},
      {UnknownFormatError(), "unknown format", "a.avi: Unknown format"},
      {AVERROR(EIO), "EIO",
       "a.avi: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
      {AVERROR(ENOMEM), "ENOMEM", "a.avi: memory allocation error occurred"},
      {AVERROR(ENOENT), "ENOENT", "a.avi: no such file or directory"},
      {-1, "-1", "a.avi: Error while opening file"},
      {0, "0", "a.avi: Error while opening file"},
      {AVERROR_EOF, "EOF", "a.avi: Error while opening file"},
      {AVERROR(EACCES), "EACCES", "a.avi: Error while opening file"},
      {AVERROR_DECODER_NOT_FOUND, "DECODER_NOT_FOUND", "a.avi: Error while opening file"},
      {INT_MIN, "INT_MIN", "a.avi: Error while opening file"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenErrorText("a.avi", c.code), c.text) << c.what << " = " << c.code;
}

TEST(OpenErrorText, ImageSyntaxTextHasCrLfAndSinglePercents) {
  const std::string text = OpenErrorText("x", AVERROR(EDOM));
  EXPECT_EQ(text.find("%%"), std::string::npos);
  // The first line feed must be the second character of the first CR LF pair. If the text had no
  // line break at all, npos + 1 would wrap to 0 and the check would fail as well.
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
  std::size_t lines = 0;
  // Each search starts two characters on, behind the pair just counted. Three breaks make the four
  // lines of the message.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, 3u);
  // The check above covers only the first line feed; this one goes through them all.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
    }
  }
}

// The message is chosen by the code alone, so a clash with one of these values would make two
// different failures show the same text.
TEST(OpenErrorText, UnknownFormatCodeIsNoneOfTheOthers) {
  for (int other : {AVERROR(EDOM), AVERROR(EINVAL), AVERROR_INVALIDDATA, AVERROR(EIO), AVERROR(ENOMEM),
                    AVERROR(ENOENT), AVERROR_EOF})
    EXPECT_NE(UnknownFormatError(), other);
  // Negative like FFmpeg's own error codes, so a test for a result below zero catches it too.
  EXPECT_LT(UnknownFormatError(), 0);
}

TEST(OpenErrorText, FileNameIsInsertedAsIs) {
  // The file name fills the one %s; nothing in it is read as a format.
  EXPECT_EQ(OpenErrorText("100%s %d.mkv", AVERROR(ENOENT)), "100%s %d.mkv: no such file or directory");
  EXPECT_EQ(OpenErrorText("", AVERROR(ENOMEM)), ": memory allocation error occurred");
  // Spaces and multi-byte characters pass through unchanged.
  EXPECT_EQ(OpenErrorText("/tmp/ä ö.mp4", -1), "/tmp/ä ö.mp4: Error while opening file");
}

// ------------------------------------------------------------- CompareRational

struct CompareCase {
  AVRational a, b;
  int sign;
};

// The sign is that of a.num * b.den - b.num * a.den. For 30000/1001 against 30/1 that is 30000 -
// 30030, so -1. Fractions are compared without being reduced: 1/2 and 2/4 give 4 - 4 = 0. The
// INT_MIN and INT_MAX rows need the products in 64 bits.
TEST(CompareRational, Table) {
  const int kMax = INT_MAX, kMin = INT_MIN;
  const std::vector<CompareCase> cases = {
      {{1, 2}, {1, 2}, 0},
      {{1, 2}, {2, 4}, 0},
      {{1, 3}, {1, 2}, -1},
      {{2, 3}, {1, 2}, 1},
      {{0, 1}, {0, 7}, 0},
      {{-1, 2}, {1, 2}, -1},
      {{30000, 1001}, {30, 1}, -1},
      {{25, 1}, {30000, 1001}, -1},
      // Products beyond 32 bits: 10^12 against 10^12 - 1.
      {{1000000, 1000001}, {999999, 1000000}, 1},
      // M/(M-1) against (M-1)/(M-2): the cross products differ by exactly 1,
      // which neither 32-bit products nor doubles can see.
      {{kMax, kMax - 1}, {kMax - 1, kMax - 2}, -1},
      {{kMax, 1}, {kMax - 1, 1}, 1},
      {{kMin, 1}, {kMax, 1}, -1},
      {{kMin, kMax}, {kMin, kMax}, 0},
      {{kMax, kMax}, {1, 1}, 0},
      {{kMin, kMin}, {kMax, kMax}, 0},
      {{1, kMax}, {1, kMax - 1}, -1},
      // A zero denominator follows the formula: sign of 1*0 - 2*0.
      {{1, 0}, {2, 0}, 0},
      {{1, 0}, {1, 1}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareRational(c.a, c.b), c.sign)
        << c.a.num << "/" << c.a.den << " vs " << c.b.num << "/" << c.b.den;
    // Swapping the operands must flip the sign and keep 0 at 0, so each row also tests its mirror
    // image.
    EXPECT_EQ(CompareRational(c.b, c.a), -c.sign)
        << c.b.num << "/" << c.b.den << " vs " << c.a.num << "/" << c.a.den;
  }
}

// ------------------------------------------------------------ RationalAsDouble

TEST(RationalAsDouble, Values) {
  // Exact comparison is right here because 0.5, 0 and -0.75 have exact binary forms. The two
  // DOUBLE_EQ rows have none and allow a few units in the last place.
  EXPECT_EQ(RationalAsDouble({1, 2}), 0.5);
  EXPECT_EQ(RationalAsDouble({0, 5}), 0.0);
  EXPECT_EQ(RationalAsDouble({-3, 4}), -0.75);
  EXPECT_DOUBLE_EQ(RationalAsDouble({30000, 1001}), 30000.0 / 1001.0);
  EXPECT_DOUBLE_EQ(RationalAsDouble({1, 90000}), 1.0 / 90000.0);
  // A double holds 53 significant bits, so both ends of the int range convert without loss.
  EXPECT_EQ(RationalAsDouble({INT_MIN, 1}), -2147483648.0);
  EXPECT_EQ(RationalAsDouble({INT_MAX, INT_MAX}), 1.0);
}

// The division must take place in floating point, where a zero denominator gives a signed
// infinity, or NaN for 0/0. An integer division by zero would be undefined behaviour.
TEST(RationalAsDouble, ZeroDenominatorGivesInfinityOrNaN) {
  const double pos = RationalAsDouble({1, 0}), neg = RationalAsDouble({-1, 0}), none = RationalAsDouble({0, 0});
  EXPECT_TRUE(std::isinf(pos) && pos > 0);
  EXPECT_TRUE(std::isinf(neg) && neg < 0);
  EXPECT_TRUE(std::isnan(none));
}

// ------------------------------------------------------------------------ Clip

struct ClipCase {
  int v, lo, hi, out;
};

// With crossed bounds the order of the tests decides: 5 in 10..0 is below 10 and gives 10, while
// 20 passes that test, exceeds 0 and gives 0. The rows at the ends of the int range would expose
// arithmetic on the bounds that overflows.
TEST(Clip, Table) {
  const std::vector<ClipCase> cases = {
      {300, 0, 255, 255},
      {-5, 0, 255, 0},
      {0, 0, 255, 0},
      {255, 0, 255, 255},
      {128, 0, 255, 128},
      {256, 0, 255, 255},
      {-1, 0, 255, 0},
      {INT_MIN, 0, 255, 0},
      {INT_MAX, 0, 255, 255},
      {INT_MIN, INT_MIN, INT_MAX, INT_MIN},
      {INT_MAX, INT_MIN, INT_MAX, INT_MAX},
      {7, 7, 7, 7},
      {-10, -20, -15, -15},
      // Crossed bounds: the lower bound is tested first.
      {5, 10, 0, 10},
      {20, 10, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Clip(c.v, c.lo, c.hi), c.out) << "Clip(" << c.v << ", " << c.lo << ", " << c.hi << ")";
}

// ----------------------------------------------------------------- GetFileSize

class GetFileSizeTest : public ::testing::Test {
 protected:
  // Every test gets a folder of its own, so names can repeat between tests.
  void SetUp() override { dir_ = test::MakeTempDir("filesize"); }
  void TearDown() override {
    // The error_code form does not throw, so a failed clean-up cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, std::size_t bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out << std::string(bytes, 'k');
    ASSERT_TRUE(out.good());
  }

  std::string dir_;
};

TEST_F(GetFileSizeTest, RegularFiles) {
  Write("empty.bin", 0);
  Write("small.bin", 12345);
  Write(".hidden", 7);
  EXPECT_EQ(GetFileSize(Path("empty.bin")), 0);
  EXPECT_EQ(GetFileSize(Path("small.bin")), 12345);
  EXPECT_EQ(GetFileSize(Path(".hidden")), 7);
}

TEST_F(GetFileSizeTest, UnreadableFileStillHasItsSize) {
  Write("locked.bin", 99);
  // Mode 0 keeps an ordinary user from opening the file, but its size needs only search permission
  // on the folders above. Removing it in TearDown depends on the folder's permissions too, not on
  // the file's.
  ASSERT_EQ(chmod(Path("locked.bin").c_str(), 0), 0);
  EXPECT_EQ(GetFileSize(Path("locked.bin")), 99);  // the file is not opened
}

// An empty file has size 0, so -1 is what tells "no file" apart from "nothing in it". A folder
// counts as no file even though the system reports a size for it.
TEST_F(GetFileSizeTest, FolderAndMissingFileGiveMinusOne) {
  fs::create_directory(Path("folder"));
  EXPECT_EQ(GetFileSize(Path("folder")), -1);
  EXPECT_EQ(GetFileSize(dir_), -1);
  EXPECT_EQ(GetFileSize(Path("missing.mkv")), -1);
  EXPECT_EQ(GetFileSize(Path("folder/missing.mkv")), -1);
  EXPECT_EQ(GetFileSize(""), -1);
}

TEST_F(GetFileSizeTest, LinkToFolderIsNoFile) {
  fs::create_directory(Path("folder"));
  fs::create_directory_symlink(Path("folder"), Path("link"));
  // Neither the link itself nor the folder it leads to is a regular file.
  EXPECT_EQ(GetFileSize(Path("link")), -1);
}

TEST_F(GetFileSizeTest, RelativeNameIsTakenFromTheCurrentFolder) {
  Write("rel.bin", 321);
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const std::int64_t size = GetFileSize("rel.bin");
  // The current folder belongs to the whole process and TearDown deletes dir_, so the old one is
  // put back before anything is checked.
  fs::current_path(before);
  EXPECT_EQ(size, 321);
}

// The length is 5368721465 bytes. Cut to 32 bits it would become 1073754169, so a narrow type
// anywhere on the way shows up as a wrong size.
TEST_F(GetFileSizeTest, SparseFileLargerThanFourGiB) {
  // Sparse: truncate sets the length without writing any block.
  const std::int64_t size = (std::int64_t{5} << 30) + 12345;
  const int fd = open(Path("big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const int rc = ftruncate(fd, static_cast<off_t>(size));
  // Saved first, because close may change errno before the skip message uses it.
  const int err = errno;
  close(fd);
  if (rc != 0) GTEST_SKIP() << "this file system refuses a 5 GiB sparse file: " << std::strerror(err);
  EXPECT_EQ(GetFileSize(Path("big.bin")), size);
  EXPECT_EQ(SizeToText(GetFileSize(Path("big.bin"))), "5.00 GB");
}

// --------------------------------------------- TimeZoneOffset and the dates

// Sets TZ for one test and puts the previous value back.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied because setenv may invalidate the pointer from getenv. An empty optional means TZ was
    // not set, which is not the same as set to an empty text.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps the zone it has parsed; tzset makes it read the restored variable.
    tzset();
  }
  static void Use(const char* tz) {
    ASSERT_EQ(setenv("TZ", tz, 1), 0);
    tzset();
  }
  static std::string Local(std::int64_t unixSeconds) {
    // Runs both steps, Unix seconds to a day number and day number to text, so the zone tests can
    // compare readable dates.
    return DateTimeToText(kReportPicture, UnixToLocalDateTime(unixSeconds));
  }

  std::optional<std::string> saved_;
};

// 2021-07-01 12:00:00 UTC (summer) and 2021-01-15 12:00:00 UTC (winter).
constexpr std::int64_t kSummerNoon = 1625140800;
constexpr std::int64_t kWinterNoon = 1610712000;

TEST_F(TimeZoneTest, UtcZone) {
  Use("UTC0");
  EXPECT_EQ(TimeZoneOffset(), 0.0);
  // Day numbers count from 1899-12-30, which puts 1970-01-01 at 25569.
  EXPECT_EQ(UnixToLocalDateTime(0), 25569.0);
  EXPECT_EQ(Local(0), "1970-01-01 00:00:00");
  EXPECT_EQ(Local(kSummerNoon), "2021-07-01 12:00:00");
  EXPECT_EQ(Local(1709251199), "2024-02-29 23:59:59");  // leap day, last second
  EXPECT_EQ(Local(1709251200), "2024-03-01 00:00:00");
  // 2000 is divisible by 400, so unlike 1900 it has a leap day.
  EXPECT_EQ(Local(951782400), "2000-02-29 00:00:00");
  EXPECT_EQ(Local(4102444799), "2099-12-31 23:59:59");
  // Times before 1970 must fall back into the previous day, not be cut toward zero.
  EXPECT_EQ(Local(-1), "1969-12-31 23:59:59");
  // -2208988800 s is exactly -25567 days, and 25569 - 25567 = 2, the day number of 1900-01-01.
  EXPECT_EQ(Local(-2208988800), "1900-01-01 00:00:00");
}

TEST_F(TimeZoneTest, EightHoursEast) {
  // POSIX zone texts count hours west of UTC as positive, so -8 lies east.
  Use("CST-8");  // a base bias of -480 minutes
  // The offset is a fraction of a day, ready to be added to a day number.
  EXPECT_DOUBLE_EQ(TimeZoneOffset(), 8.0 / 24.0);
  EXPECT_EQ(Local(0), "1970-01-01 08:00:00");
  EXPECT_EQ(Local(kSummerNoon), "2021-07-01 20:00:00");
  EXPECT_EQ(Local(kWinterNoon), "2021-01-15 20:00:00");
  // 1609459200 is midnight UTC on 2021-01-01. The local new year comes eight hours earlier, and
  // these two instants lie on either side of it.
  EXPECT_EQ(Local(1609459200 - 8 * 3600 - 1), "2020-12-31 23:59:59");  // 2020-12-31 15:59:59 UTC
  EXPECT_EQ(Local(1609459200 - 8 * 3600), "2021-01-01 00:00:00");
  EXPECT_EQ(Local(1609459200 - 1), "2021-01-01 07:59:59");  // 2020-12-31 23:59:59 UTC
}

TEST_F(TimeZoneTest, DaylightSavingIsNeverAdded) {
  // The text carries its own rule, with summer time from the last Sunday of March to the last
  // Sunday of October, so no zone database is needed.
  Use("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_DOUBLE_EQ(TimeZoneOffset(), 1.0 / 24.0);
  EXPECT_EQ(Local(0), "1970-01-01 01:00:00");
  EXPECT_EQ(Local(kSummerNoon), "2021-07-01 13:00:00");  // CEST would say 14:00
  EXPECT_EQ(Local(kWinterNoon), "2021-01-15 13:00:00");
}

TEST_F(TimeZoneTest, WestOfUtcWithDaylightSaving) {
  Use("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_DOUBLE_EQ(TimeZoneOffset(), -5.0 / 24.0);
  // A negative offset moves the epoch into the previous day and year.
  EXPECT_EQ(Local(0), "1969-12-31 19:00:00");
  EXPECT_EQ(Local(kSummerNoon), "2021-07-01 07:00:00");  // EDT would say 08:00
  EXPECT_EQ(Local(kWinterNoon), "2021-01-15 07:00:00");
}

TEST_F(TimeZoneTest, HalfHourZone) {
  Use("IST-5:30");
  // The offset must keep its half hour: 5.5 / 24 of a day, not 5 / 24.
  EXPECT_DOUBLE_EQ(TimeZoneOffset(), 5.5 / 24.0);
  EXPECT_EQ(Local(0), "1970-01-01 05:30:00");
}

TEST_F(TimeZoneTest, ZoneFromTheTimeZoneDatabase) {
  // Without the database these names could not be resolved and the local times would be wrong for
  // a reason outside the code under test.
  if (!fs::exists("/usr/share/zoneinfo/Asia/Shanghai") || !fs::exists("/usr/share/zoneinfo/Europe/Berlin"))
    GTEST_SKIP() << "no time-zone database";
  Use("Asia/Shanghai");
  EXPECT_EQ(Local(0), "1970-01-01 08:00:00");
  EXPECT_EQ(Local(kSummerNoon), "2021-07-01 20:00:00");
  // A second zone in the same test shows that the offset follows TZ and is not kept from the first
  // use.
  Use("Europe/Berlin");
  EXPECT_EQ(Local(kSummerNoon), "2021-07-01 13:00:00");
  EXPECT_EQ(Local(kWinterNoon), "2021-01-15 13:00:00");
}

// ---------------------------------------------------------------- DateTimeToText

TEST(DateTimeToText, PictureTokensAndOtherCharacters) {
  // 2009-03-07 04:05:06 = day 39879 + (4*3600 + 5*60 + 6) / 86400.
  const TDateTime value = 39879.0 + (4 * 3600 + 5 * 60 + 6) / 86400.0;
  EXPECT_EQ(DateTimeToText(kReportPicture, value), "2009-03-07 04:05:06");
  EXPECT_EQ(DateTimeToText("dd/mm/yyyy", value), "07/03/2009");
  EXPECT_EQ(DateTimeToText("hh.nn.ss!", value), "04.05.06!");
  // Eight y are read as two year tokens in a row, and the brackets are copied as they are.
  EXPECT_EQ(DateTimeToText("[yyyyyyyy]", value), "[20092009]");
  EXPECT_EQ(DateTimeToText("", value), "");
  EXPECT_EQ(DateTimeToText("xyz", value), "xyz");
}

TEST(DateTimeToText, CalendarOrigin) {
  EXPECT_EQ(DateTimeToText(kReportPicture, 0.0), "1899-12-30 00:00:00");
  EXPECT_EQ(DateTimeToText(kReportPicture, 2.0), "1900-01-01 00:00:00");
  // The fraction is the time of day: .5 is noon and .75 is 18:00.
  EXPECT_EQ(DateTimeToText(kReportPicture, 25569.5), "1970-01-01 12:00:00");
  EXPECT_EQ(DateTimeToText(kReportPicture, 25569.75), "1970-01-01 18:00:00");
}

TEST(DateTimeToText, SecondsDoNotSlipBelowAWholeSecond) {
  // A value a hair under a whole second (floating-point error of the
  // division) still shows that second.
  for (std::int64_t s : {1LL, 59LL, 3599LL, 86399LL, 1234567890LL}) {
    // Near 25569 neighbouring doubles lie about 0.3 microseconds apart, so the sum can end just
    // below the second it means. Plain truncation would then show the second before.
    const TDateTime value = 25569.0 + static_cast<double>(s) / 86400.0;
    // The expected text is worked out in integers, free of that error. 1234567890 leaves 84690 s
    // in its day, which is 23:31:30.
    const std::int64_t day = s / 86400, inDay = s % 86400;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02lld:%02lld:%02lld", static_cast<long long>(inDay / 3600),
                  static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60));
    EXPECT_EQ(DateTimeToText("hh:nn:ss", value), expected) << "s = " << s << " day " << day;
  }
}

// ------------------------------------------------------------------ FreePacket

class FreePacketTest : public ::testing::Test {
 protected:
  // The packet functions called through ff can be used only once the libraries are loaded.
  void SetUp() override { test::LoadSystemLibraries(); }
};

// There is nothing to compare; the test passes when the call returns.
TEST_F(FreePacketTest, NullIsIgnored) { FreePacket(nullptr); }

TEST_F(FreePacketTest, PacketOwningItsDataIsReleased) {
  AVPacket* packet = ff::av_packet_alloc();
  ASSERT_NE(packet, nullptr);
  // av_new_packet allocates a reference-counted buffer, so buf is set and the packet owns its
  // data.
  ASSERT_EQ(ff::av_new_packet(packet, 100), 0);
  ASSERT_NE(packet->buf, nullptr);
  FreePacket(packet);
  // FreePacket releases the contents but not the AVPacket itself, which is why its fields can
  // still be read here and av_packet_free has to follow.
  EXPECT_EQ(packet->buf, nullptr);
  EXPECT_EQ(packet->data, nullptr);
  EXPECT_EQ(packet->size, 0);
  ff::av_packet_free(&packet);
}

TEST_F(FreePacketTest, BorrowedDataIsLeftAlone) {
  static const char kFlushText[] = "FLUSH";
  // Value initialisation leaves buf null, which marks the data as not owned by the packet.
  AVPacket marker{};
  marker.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(kFlushText));
  // Zero would be a real timestamp, so the marker says explicitly that it has none.
  marker.pts = marker.dts = AV_NOPTS_VALUE;
  FreePacket(&marker);
  // A plain av_packet_unref would reset data to null. The pointer has to survive, so a packet
  // without buf must be passed over.
  EXPECT_EQ(marker.data, reinterpret_cast<const std::uint8_t*>(kFlushText));
  EXPECT_STREQ(kFlushText, "FLUSH");
}

}  // namespace

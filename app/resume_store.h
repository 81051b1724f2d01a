// TResumeStore: where each of the last kCapacity files was left, so the
// window can start it there next time. Kept in a file of its own in the
// window's settings folder, one line per file, newest first:
//   <microseconds> <path, percent-encoded>
// The path is kept as the bytes it is (a name that is not UTF-8 comes back
// as it was). Every change writes the whole file beside its name and
// renames it into place, so a crash never leaves half a list.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace kst {

class TResumeStore {
 public:
  static constexpr int kCapacity = 200;
  // Files shorter than this start from the beginning every time.
  static constexpr std::int64_t kShortestUs = 60'000'000;
  // Left within this of the start, or of the end (played to the end), the
  // file starts from the beginning next time.
  static constexpr std::int64_t kMarginUs = 5'000'000;

  // Reads FileName when it exists; a missing or unreadable file is an empty list.
  explicit TResumeStore(QString fileName);

  const QString& FileName() const { return file_; }

  // Where Path was left; nothing when it is not kept.
  std::optional<std::int64_t> Find(const QByteArray& path) const;
  // Path was left at Position of its Duration (µs): kept first in the
  // list, or forgotten when it is not worth resuming (see above). False
  // when the file could not be written (the reason in LastError).
  bool Leave(const QByteArray& path, std::int64_t positionUs, std::int64_t durationUs);
  // Path starts from the beginning next time.
  bool Forget(const QByteArray& path);

  // The files kept, newest first.
  const std::vector<std::pair<QByteArray, std::int64_t>>& Entries() const { return entries_; }
  const QString& LastError() const { return error_; }

 private:
  bool Save();

  QString file_;
  QString error_;
  std::vector<std::pair<QByteArray, std::int64_t>> entries_;
};

}  // namespace kst

namespace kst {

// A resumed position as the note shows it: "1:00", "12:34", "1:02:03".
QString ResumeTimeText(std::int64_t us);

}  // namespace kst

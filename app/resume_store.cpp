/*
 * Keeps a list of paths and positions in memory, loaded once by the constructor and written out
 * after changes. Leave and Forget edit the list first and then call Save, so a failed write still
 * leaves the change in memory for the next Save to write. ResumeTimeText stands apart and turns a
 * position into text.
 */
#include "app/resume_store.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kst {

TResumeStore::TResumeStore(QString fileName) : file_(std::move(fileName)) {
  QFile in(file_);
  if (!in.open(QIODevice::ReadOnly)) return;
  while (!in.atEnd() && static_cast<int>(entries_.size()) < kCapacity) {
    const QByteArray line = in.readLine().trimmed();
    const qsizetype blank = line.indexOf(' ');
    if (blank <= 0) continue;
    bool ok = false;
    const std::int64_t position = line.left(blank).toLongLong(&ok);
    const QByteArray path = QByteArray::fromPercentEncoding(line.mid(blank + 1));
    // A line written by hand or cut short is passed over, not trusted.
    if (!ok || position <= 0 || path.isEmpty() || Find(path)) continue;
    // Appending keeps the file's order; of duplicate paths the first, newest line wins.
    entries_.emplace_back(path, position);
  }
}

std::optional<std::int64_t> TResumeStore::Find(const QByteArray& path) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == path; });
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool TResumeStore::Leave(const QByteArray& path, std::int64_t positionUs, std::int64_t durationUs) {
  if (path.isEmpty()) return true;
  // A 60 s file is kept from 5 s up to just under 55 s; a duration of 0 fails the first test.
  const bool worth = durationUs >= kShortestUs && positionUs >= kMarginUs && positionUs < durationUs - kMarginUs;
  if (!worth) return Forget(path);
  // Erasing before inserting keeps each path once and moves it to the front, so the resize drops
  // the oldest.
  std::erase_if(entries_, [&](const auto& e) { return e.first == path; });
  entries_.insert(entries_.begin(), {path, positionUs});
  if (static_cast<int>(entries_.size()) > kCapacity) entries_.resize(kCapacity);
  return Save();
}

bool TResumeStore::Forget(const QByteArray& path) {
  if (std::erase_if(entries_, [&](const auto& e) { return e.first == path; }) == 0) return true;
  return Save();
}

bool TResumeStore::Save() {
  // QSaveFile does not create missing folders.
  QDir().mkpath(QFileInfo(file_).absolutePath());
  QSaveFile out(file_);
  QByteArray text;
  // Encoding turns blanks and line breaks in a path into %20 and %0A, so each entry stays one
  // line.
  for (const auto& [path, position] : entries_)
    text += QByteArray::number(static_cast<qlonglong>(position)) + ' ' + path.toPercentEncoding("/") + '\n';
  if (out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.commit()) {
    error_.clear();
    return true;
  }
  error_ = QString("Cannot keep the playing positions in %1: %2").arg(file_, out.errorString());
  return false;
}

}  // namespace kst

namespace kst {

QString ResumeTimeText(std::int64_t us) {
  // Fractions are cut: 754,900,000 gives 754 s, shown as 12:34.
  const std::int64_t seconds = std::max<std::int64_t>(us, 0) / 1'000'000;
  const auto h = static_cast<int>(seconds / 3600), m = static_cast<int>(seconds / 60 % 60), s = static_cast<int>(seconds % 60);
  return h > 0 ? QString::asprintf("%d:%02d:%02d", h, m, s) : QString::asprintf("%d:%02d", m, s);
}

}  // namespace kst

#include "app/player_texts.h"

#include <QFileInfo>

namespace kst {

QString TimeText(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const auto hours = static_cast<int>((seconds % 86400) / 3600);
  const auto minutes = static_cast<int>((seconds % 3600) / 60);
  const auto secs = static_cast<int>(seconds % 60);
  return QString::asprintf("%.2d:%.2d:%.2d", hours, minutes, secs);
}

QString OpeningText(const QString& fileName) {
  QString name = fileName.contains("://") ? fileName : QFileInfo(fileName).fileName();
  if (name.isEmpty()) name = fileName;
  return "Opening " + name + QChar(0x2026);
}

QStringList NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList masks;
    for (const QString& mask : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      for (const QString& m : {mask.trimmed(), mask.trimmed().toLower(), mask.trimmed().toUpper()})
        if (!m.isEmpty() && !masks.contains(m)) masks << m;
    }
    QString description = parts[i].trimmed();
    // "Bitmaps (*.bmp)" shows its masks already; Qt takes them from the last brackets.
    if (description.endsWith(')') && description.contains('('))
      description = description.left(description.lastIndexOf('(')).trimmed();
    result << QString("%1 (%2)").arg(description, masks.join(' '));
  }
  return result;
}

std::optional<int> StreamItemIndex(const QString& item) {
  const qsizetype hash = item.indexOf('#');
  if (hash < 0) return std::nullopt;
  // A subtitle file's item carries its name after the number and a blank.
  const QString number = item.mid(hash + 1).section(' ', 0, 0);
  bool ok = false;
  const int value = number.toInt(&ok, 10);
  // toInt also takes surrounding blanks; the item texts never carry any.
  if (!ok || number.trimmed() != number) throw EConvertError(QString("'%1' is not a valid integer value").arg(number).toStdString());
  return value;
}

}  // namespace kst

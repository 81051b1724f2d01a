// Texts of the player window: time display, dialog filters, stream items.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>

#include <QString>
#include <QStringList>

namespace kst {

// "%.2d:%.2d:%.2d" of hours, minutes and seconds of a whole-second count;
// days are dropped (90000 s shows as 01:00:00), a negative count shows as
// 00:00:00.
QString TimeText(std::int64_t seconds);

// What the status line says while FileName opens: "Opening NAME…", NAME the
// file's name, or the whole address of a URL (its host tells more than its
// last part).
QString OpeningText(const QString& fileName);

// A filter in the "description|masks|description|masks" form the dialogs are
// designed with, as Qt name filters ("description (masks)"). Linux file names
// are case-sensitive, so every mask is offered in upper and lower case too.
QStringList NameFilters(const QString& filter);

// A stream list item names its stream after the first "#": "Audio#2" → 2.
// No "#" → nullopt. Text after "#" that is not a decimal integer throws.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
std::optional<int> StreamItemIndex(const QString& item);

}  // namespace kst

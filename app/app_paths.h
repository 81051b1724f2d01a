// Where the program keeps and finds its files.
#pragma once

#include <QString>
#include <QUrl>

namespace kst {

// The project's home page; empty until it has one.
inline constexpr const char* kHomePage = "";

// $XDG_DATA_HOME (when set to an absolute path), else ~/.local/share, followed
// by "/KSDLL"; no trailing separator.
QString LibraryFolder();

// What the web-site button opens: the home page, lower-cased, or, while there
// is none, the README installed beside the program as a local file (paths keep
// their case: Linux file names are case-sensitive). Empty when neither exists.
QUrl WebAddress();

}  // namespace kst

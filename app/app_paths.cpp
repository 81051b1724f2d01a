/*
 * Works out the library folder from the environment and the address behind the web-site button
 * from the home page or the program's own folder. Neither function creates or checks the folder it
 * names.
 */
#include "app/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kst {

namespace {

QString HomeFolder() {
  const QByteArray home = qgetenv("HOME");
  if (!home.isEmpty()) return QString::fromLocal8Bit(home);
  // getpwuid returns null when the user has no password entry; Qt's own answer is then the last
  // resort.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return QString::fromLocal8Bit(pw->pw_dir);
  return QDir::homePath();
}

}  // namespace

QString LibraryFolder() {
  QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
  // The base-directory rules ignore relative values.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = HomeFolder() + "/.local/share";
  while (base.size() > 1 && base.endsWith('/')) base.chop(1);
  return base + "/KSDLL";
}

QUrl WebAddress() {
  if (*kHomePage) return QUrl(QString::fromUtf8(kHomePage).toLower());
  const QString bin = QCoreApplication::applicationDirPath();
  for (const QString& candidate : {bin + "/README.md", bin + "/" KESTRUNE_DOCDIR_FROM_BINDIR "/README.md"}) {
    const QFileInfo info(candidate);
    // The canonical path resolves symbolic links and any ".." steps from the binary's folder.
    if (info.isFile()) return QUrl::fromLocalFile(info.canonicalFilePath());
  }
  return {};
}

}  // namespace kst

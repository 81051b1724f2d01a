// The window program's command line: kestrune [--advanced] [--subtitles] [--sub SUBFILE] [--sdl-video] [FILE...],
// with --help and --version. Unknown options are refused with the usage.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kst {

struct TCommandLine {
  enum TOutcome { clRun, clHelp, clVersion, clError };
  TOutcome Outcome = clRun;
  // clHelp, clVersion: what to print on standard output; clError: the
  // reason and the usage, for standard error.
  QString Text;
  // clRun: the arguments the window takes (the program's name first, its
  // options, then the file when one was named).
  QStringList WindowArguments;
};

// Arguments as the program got them, the program's name first.
TCommandLine ParseCommandLine(const QStringList& arguments);

// A file name's bytes as a string and back, losslessly: bytes that are not
// UTF-8 (a name written in another encoding) travel as U+DC80..U+DCFF, one
// each. QFile's own pair turns them into U+FFFD, and such a file could not
// be opened by the name it has.
QString FileNameFromBytes(const QByteArray& bytes);
QByteArray FileNameBytes(const QString& name);
// The arguments main has (after QApplication took out its own), each by
// FileNameFromBytes.
QStringList ArgumentsFromArgv(int argc, char** argv);

// Exit code of a refused command line.
inline constexpr int kUsageExitCode = 2;

}  // namespace kst

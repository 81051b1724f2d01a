// The window program's command line: kestrune [--advanced] [--subtitles] [FILE],
// with --help and --version. Unknown options are refused with the usage.
#pragma once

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

// Exit code of a refused command line.
inline constexpr int kUsageExitCode = 2;

}  // namespace kst

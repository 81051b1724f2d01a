#include "app/command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace kst {

TCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription("Kestrune, a small media player.");
  const QCommandLineOption help({"h", "help"}, "Shows this help and exits.");
  const QCommandLineOption version({"v", "version"}, "Shows the version and exits.");
  const QCommandLineOption advanced("advanced", "Shows the log, the stream lists, capture and the hook switch.");
  const QCommandLineOption subtitles("subtitles", "Opens FILE with its first subtitle stream on.");
  const QCommandLineOption sub("sub", "Offers the subtitle file SUBFILE with FILE and turns it on.", "SUBFILE");
  parser.addOptions({help, version, advanced, subtitles, sub});
  parser.addPositionalArgument("FILE", "The audio or video file to play.", "[FILE]");

  TCommandLine line;
  // The usage names the program as it is installed, whatever it was started as.
  const auto usage = [&] {
    QString text = parser.helpText();
    text.replace(QRegularExpression("^Usage: \\S+"), "Usage: kestrune");
    return text;
  };
  if (!parser.parse(arguments)) {
    line.Outcome = TCommandLine::clError;
    line.Text = "kestrune: " + parser.errorText() + "\n\n" + usage();
    return line;
  }
  if (parser.isSet(help)) {
    line.Outcome = TCommandLine::clHelp;
    line.Text = usage();
    return line;
  }
  if (parser.isSet(version)) {
    line.Outcome = TCommandLine::clVersion;
    line.Text = QStringLiteral("Kestrune " KESTRUNE_VERSION "\n");
    return line;
  }
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) {
    line.Outcome = TCommandLine::clError;
    line.Text = "kestrune: one file at most, not " + QString::number(files.size()) + "\n\n" + usage();
    return line;
  }
  line.WindowArguments << (arguments.isEmpty() ? QString("kestrune") : arguments.first());
  if (parser.isSet(advanced)) line.WindowArguments << "--advanced";
  if (parser.isSet(subtitles)) line.WindowArguments << "--subtitles";
  if (parser.isSet(sub)) line.WindowArguments << "--sub" << parser.value(sub);
  line.WindowArguments << files;
  return line;
}

}  // namespace kst

/*
 * Turns the program's arguments into either a text to print or a cleaned argument list for the
 * window, and converts file names between raw bytes and strings. ArgumentsFromArgv decodes argv
 * byte by byte into the form ParseCommandLine accepts, and FileNameBytes later gives back the
 * exact bytes. The two conversions share one escape range and must change together, or a name that
 * is not UTF-8 no longer leads to its file.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace kst {

namespace {

// Every key of the window, after the options in --help (the README and the
// picture's menu list them too).
constexpr const char* kWindowKeys =
    "\nKeys in the window:\n"
    "  Space            pause / continue\n"
    "  Left, Right      seek 5 s back / on\n"
    "  Up, Down         volume up / down\n"
    "  M                mute on / off\n"
    "  F, Esc           full screen / leave it (or a double click on the picture)\n"
    "  +, -             faster / slower (0.25x, 0.5x, 0.75x, 1x, 1.25x, 1.5x, 2x, 3x, 4x)\n"
    "  =, Backspace     normal speed\n"
    "  Period, Comma    next / previous picture (pauses)\n"
    "  K, J             sound 100 ms later / earlier (audio delay)\n"
    "  ], [             subtitles 100 ms later / earlier\n"
    "  L                A-B loop: set A, set B, clear\n"
    "  PgDown, PgUp     next / previous chapter\n"
    "  Home             start over (a file opens where it was left)\n"
    "  N, P             next / previous entry of the playlist\n"
    "  Ctrl+L           show / hide the playlist\n"
    "  Ctrl+O           open a file (several make a playlist)\n"
    "  Ctrl+R           recent files\n"
    "  Ctrl+Q           quit\n"
    "A right click on the picture shows the zoom, Playback, Chapters, Audio track and Subtitle track menus.\n";

}  // namespace

TCommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription("Kestrune, a small media player.");
  const QCommandLineOption help({"h", "help"}, "Shows this help and exits.");
  const QCommandLineOption version({"v", "version"}, "Shows the version and exits.");
  const QCommandLineOption advanced("advanced", "Shows the log, the stream lists, capture and the hook switch.");
  const QCommandLineOption subtitles("subtitles", "Opens FILE with its first subtitle stream on.");
  const QCommandLineOption sub("sub", "Offers the subtitle file SUBFILE with FILE and turns it on.", "SUBFILE");
  const QCommandLineOption sdlVideo("sdl-video",
                                    "Lets SDL draw the video into the window's panel, as earlier versions did (X11 only).");
  parser.addOptions({help, version, advanced, subtitles, sub, sdlVideo});
  parser.addPositionalArgument("FILE", "The audio or video file to play; several files, playlists (.m3u, .m3u8, .pls) "
                               "and folders make a playlist.", "[FILE...]");

  TCommandLine line;
  // The usage names the program as it is installed, whatever it was started as.
  const auto usage = [&] {
    QString text = parser.helpText();
    text.replace(QRegularExpression("^Usage: \\S+"), "Usage: kestrune");
    return text;
  };
  // parse only reports a problem, where process would print and exit by itself, so the caller
  // keeps control of output and exit code. Errors are tested first: an unknown option next to
  // --help yields clError, not the help.
  if (!parser.parse(arguments)) {
    line.Outcome = TCommandLine::clError;
    line.Text = "kestrune: " + parser.errorText() + "\n\n" + usage();
    return line;
  }
  if (parser.isSet(help)) {
    line.Outcome = TCommandLine::clHelp;
    line.Text = usage() + kWindowKeys;
    return line;
  }
  if (parser.isSet(version)) {
    line.Outcome = TCommandLine::clVersion;
    line.Text = QStringLiteral("Kestrune " KESTRUNE_APP_VERSION "\n");
    return line;
  }
  const QStringList files = parser.positionalArguments();
  // The list is rebuilt in a fixed order with long option names, so -- whatever order the user
  // typed -- the window finds the options before the files. An empty input still gets a program
  // name in first place.
  line.WindowArguments << (arguments.isEmpty() ? QString("kestrune") : arguments.first());
  if (parser.isSet(advanced)) line.WindowArguments << "--advanced";
  if (parser.isSet(subtitles)) line.WindowArguments << "--subtitles";
  if (parser.isSet(sub)) line.WindowArguments << "--sub" << parser.value(sub);
  if (parser.isSet(sdlVideo)) line.WindowArguments << "--sdl-video";
  line.WindowArguments << files;
  return line;
}

namespace {

// Lone low surrogates stand for the bytes 0x80..0xFF that are not UTF-8.
constexpr char16_t kByteEscape = 0xDC00;

// Tells an escaped byte from half of a real character. U+DCE9 on its own is the byte 0xE9, but the
// same unit right after a high surrogate belongs to a character beyond U+FFFF and is left to the
// UTF-8 encoder.
bool IsEscapedByte(const QString& name, qsizetype i) {
  const char16_t u = name[i].unicode();
  // The low half of a surrogate pair is a character's, not a byte's.
  return u >= kByteEscape + 0x80 && u <= kByteEscape + 0xFF && !(i > 0 && name[i - 1].isHighSurrogate());
}

}  // namespace

// Decodes strict UTF-8 by hand, so that each byte that fits no valid sequence can be escaped on
// its own. The bytes C3 A9 give code 3, then 3 * 64 + 0x29 = 0xE9, one character.
QString FileNameFromBytes(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  QString name;
  name.reserve(n);
  for (qsizetype i = 0; i < n;) {
    const unsigned char lead = p[i];
    int length = 0;
    char32_t code = 0, least = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
      least = 0x10000;
    }
    // The length test comes first and keeps the loop from reading past the end. In "a", E9, "b"
    // the lead E9 asks for three bytes where two are left, so it is invalid at once.
    bool valid = length > 0 && i + length <= n;
    for (int k = 1; valid && k < length; ++k) {
      valid = (p[i + k] & 0xC0) == 0x80;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and numbers past Unicode are not UTF-8.
    valid = valid && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      // Only the lead byte is consumed; decoding resumes at the very next byte, which may start a
      // valid character. A lead below 0x80 is always valid, so the escapes stay within U+DC80 to
      // U+DCFF.
      name += QChar(static_cast<char16_t>(kByteEscape + lead));
      ++i;
      continue;
    }
    if (QChar::requiresSurrogates(code)) {
      name += QChar(QChar::highSurrogate(code));
      name += QChar(QChar::lowSurrogate(code));
    } else {
      name += QChar(static_cast<char16_t>(code));
    }
    i += length;
  }
  return name;
}

// Reverses FileNameFromBytes. Its decoder rejects encoded surrogates, so a lone low surrogate in
// that range can only have come from an escaped byte.
QByteArray FileNameBytes(const QString& name) {
  QByteArray bytes;
  qsizetype run = 0;  // start of the characters not yet written
  // Runs one step past the end so that the characters after the last escape are written too. For
  // "a", U+DCE9, "b" it writes "a" and E9 at index 1, then "b" at index 3.
  for (qsizetype i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsEscapedByte(name, i)) continue;
    bytes += QStringView(name).mid(run, i - run).toUtf8();
    if (i < name.size()) bytes += static_cast<char>(name[i].unicode() - kByteEscape);
    run = i + 1;
  }
  return bytes;
}

QStringList ArgumentsFromArgv(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << FileNameFromBytes(QByteArray(argv[i]));
  return arguments;
}

}  // namespace kst

// kestrune-cli: the console front end. This file only picks the subcommand.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"

namespace {

// The caller picks the stream: stdout when help was asked for, stderr after a mistake, which keeps
// the text out of piped output.
void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: kestrune-cli COMMAND [OPTIONS] FILE...\n"
      "commands:\n"
      "  info   print the media information report of FILE\n"
      "  play   play FILE, or several files, playlists and folders one after the other\n"
      "Run 'kestrune-cli COMMAND --help' for the options of a command.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  // Numbers in reports use the user's decimal separator.
  std::setlocale(LC_ALL, "");
  if (argc < 2) {
    PrintUsage(stderr);
    // The same code as for an unknown command; help that was asked for ends with 0.
    return 2;
  }
  const char* command = argv[1];
  // Drops the program's name: for "kestrune-cli info a.mkv", argc 3 becomes 2 and the file is at
  // index 1.
  if (std::strcmp(command, "info") == 0) return RunInfo(argc - 1, argv + 1);
  if (std::strcmp(command, "play") == 0) return RunPlay(argc - 1, argv + 1);
  if (std::strcmp(command, "-h") == 0 || std::strcmp(command, "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "kestrune-cli: unknown command '%s'\n", command);
  PrintUsage(stderr);
  return 2;
}

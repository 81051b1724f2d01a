// Placeholder until console playback lands.
#include <cstdio>

#include "cli/commands.h"

int RunPlay(int /*argc*/, char** /*argv*/) {
  std::fputs("play: not available yet\n", stderr);
  return 2;
}

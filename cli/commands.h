// The subcommands of kestrune-cli, one source file each. Each takes the
// arguments from its own name on (argv[0] is the subcommand) and returns the
// process's exit code.
#pragma once

int RunInfo(int argc, char** argv);
int RunPlay(int argc, char** argv);

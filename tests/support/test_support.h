// Shared test helpers: fixture paths and loading the media libraries.
#pragma once

#include <chrono>
#include <string>

namespace kst::test {

// Path of a generator fixture in the build tree.
std::string Fixture(const std::string& name);

// Loads the required media libraries and SDL by the system's search; fails
// the calling test when they cannot be loaded.
void LoadSystemLibraries();

// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir(const std::string& tag);

// Runs Command through the shell with its standard output in Output.
// Returns the exit code, or -1 when it could not run or did not exit.
int RunCommand(const std::string& command, std::string& output);

// Waits up to Timeout for the child Pid to end: its wait status, or -1 when
// it did not end in time (it is killed then).
int WaitForChild(int pid, std::chrono::milliseconds timeout);

// A TCP socket listening on 127.0.0.1 at a port of the system's choice (the
// test servers' start): its descriptor and Port, or -1 when it failed.
int ListenOnLoopback(int backlog, int& port);

}  // namespace kst::test

// Shared by the benchmark's modes: CPU time and peak memory of this process,
// and the one-line "result:" protocol between the parent and its children.
#pragma once

#include <map>
#include <string>

namespace kst::bench {

// User + system CPU seconds of the whole process (all threads).
double ProcessCpuSeconds();
// Peak resident set of this process (VmHWM), MiB.
double PeakRssMb();
// Monotonic wall clock, seconds.
double WallSeconds();

// Children print one "result: key=value …" line on stdout.
void PrintResult(const std::map<std::string, double>& values);
std::map<std::string, double> ParseResult(const std::string& output);
// A parsed result's value for Key; -1 when the child did not give it.
double Get(const std::map<std::string, double>& result, const std::string& key);

// S in single quotes for the shell (the children run through popen).
std::string Quoted(const std::string& s);
// Runs Command through the shell and returns what it printed on stdout.
std::string RunChild(const std::string& command);

}  // namespace kst::bench

/*
 * Measures the calling process and carries such numbers from child to parent as text. A child
 * writes its values with PrintResult; the parent captures the output with RunChild and reads it
 * back through ParseResult and Get. No output at all parses to an empty map, which callers can
 * take as a failed run.
 */
#include "bench/bench_common.h"

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kst::bench {

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // stod skips the padding and stops at the unit: "204800 kB" gives 200.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  }
  return -1;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void PrintResult(const std::map<std::string, double>& values) {
  std::string line = "result:";
  char buffer[64];
  for (const auto& [key, value] : values) {
    // Six significant digits survive the trip: 1234567 arrives as 1.23457e+06.
    std::snprintf(buffer, sizeof buffer, " %s=%.6g", key.c_str(), value);
    line += buffer;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::map<std::string, double> ParseResult(const std::string& output) {
  std::map<std::string, double> values;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Other output is skipped; with several result lines, a repeated key keeps its last value.
    if (line.rfind("result:", 0) != 0) continue;
    std::istringstream words(line.substr(7));
    std::string word;
    while (words >> word) {
      const auto eq = word.find('=');
      if (eq != std::string::npos) values[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
    }
  }
  return values;
}

double Get(const std::map<std::string, double>& result, const std::string& key) {
  const auto it = result.find(key);
  return it == result.end() ? -1 : it->second;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string RunChild(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  pclose(pipe);
  return output;
}

}  // namespace kst::bench

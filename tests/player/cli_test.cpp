// kestrune-cli play: what the console prints for a played file and for a
// file that cannot be opened, and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct TRun {
  int ExitCode = -1;
  std::vector<std::string> Lines;  // stdout
  std::string Errors;              // stderr
};

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TRun RunCli(const std::string& arguments) {
  TRun run;
  const std::string cli = std::string(KESTRUNE_BIN_DIR) + "/kestrune-cli";
  EXPECT_TRUE(std::filesystem::exists(cli)) << cli << " is not built";
  const std::string errors = kst::test::MakeTempDir("cli") + "/stderr.txt";
  FILE* out = popen((Quoted(cli) + " play " + arguments + " 2>" + Quoted(errors)).c_str(), "r");
  if (!out) return run;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c == '\n') {
      run.Lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) run.Lines.push_back(line);
  const int status = pclose(out);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  run.Errors = text.str();
  return run;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace

TEST(CliPlay, PlaysToTheEndPrintingStatesPositionsAndLogs) {
  const std::string file = kst::test::Fixture("audio_s16.wav");
  const TRun run = RunCli("--headless " + Quoted(file));
  ASSERT_EQ(run.ExitCode, 0) << run.Errors;
  ASSERT_FALSE(run.Lines.empty());
  const auto states = Starting(run.Lines, "state: ");
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), "state: Play");
  EXPECT_EQ(states[states.size() - 2], "state: End");
  EXPECT_EQ(states.back(), "state: Stop");
  EXPECT_EQ(run.Lines.back(), "state: Stop");
  const auto positions = Starting(run.Lines, "position: ");
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), "position: 00:00:02.000");
  EXPECT_EQ(Starting(run.Lines, "log: " + file + ": error or end of file").size(), 1u);
  EXPECT_EQ(run.Errors, "");
}

TEST(CliPlay, FailedOpenPrintsTheReasonAndExitsOne) {
  const std::string file = kst::test::Fixture("no_such_file.wav");
  const TRun run = RunCli("--headless " + Quoted(file));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Errors, file + ": no such file or directory\n");
  EXPECT_TRUE(Starting(run.Lines, "state: ").empty());
}

TEST(CliPlay, BadArgumentsExitTwo) {
  for (const std::string arguments : {"", "--volume 129 x.wav", "--seek", "--bogus x.wav", "a.wav b.wav"}) {
    SCOPED_TRACE(arguments);
    const TRun run = RunCli(arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Errors.find("usage: kestrune-cli play"), std::string::npos);
  }
}

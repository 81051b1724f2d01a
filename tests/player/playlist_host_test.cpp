// A host playing a list through the component as the window does: the list
// read with the playlist library, each entry opened with OpenAsync when the
// one before has ended, and an entry that cannot be opened skipped with its
// reason. Headless (SDL's dummy drivers), at four times the speed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/player_support.h"
#include "playlist/playlist.h"
#include "playlist/playlist_inputs.h"
#include "support/test_support.h"

using namespace kst;
using kst::test::TEventRecorder;

namespace {

class PlaylistHost : public test::TRecordedPlayerTest {
 protected:
  // The next entry after the current one, skipping those whose open cannot
  // begin; Done once nothing follows.
  void Advance() {
    for (int index = list.NextIndex(true); index != TPlaylist::kNone; index = list.NextIndex(false)) {
      list.SetCurrent(index);
      opened.push_back(list.Entry(index).Path);
      if (player.OpenAsync(list.Entry(index).Path, 0)) return;
      skipped.push_back({list.Entry(index).Path, player.LastError()});
    }
    done = true;
  }

  TPlaylist list;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> skipped;  // name, reason
  bool advanceDue = false;
  bool done = false;
};

TEST_F(PlaylistHost, ListWithAMissingEntryPlaysEachFileToItsEndInOrder) {
  const std::string dir = test::MakeTempDir("playlist_host");
  const std::vector<std::string> files = {test::Fixture("audio_s16.wav"), test::Fixture("tone_1k.wav"),
                                          test::Fixture("audio.mp3")};
  std::ofstream(dir + "/list.m3u") << files[0] << "\nmissing.wav\n" << files[1] << "\n" << files[2] << "\n";
  const TExpandedInputs inputs = ExpandInputs({dir + "/list.m3u"});
  ASSERT_TRUE(inputs.Problems.empty());
  list.Assign(inputs.Entries, TPlaylist::kNone);
  ASSERT_EQ(list.Count(), 4);

  // psEnd asks for the next entry; it is opened from the host's own loop,
  // not from inside the handler.
  const auto recordState = player.OnState;
  player.OnState = [&](TCustomPlayer* sender, TPlayState state) {
    recordState(sender, state);
    if (state == psEnd) advanceDue = true;
  };
  player.OnOpenResult = [&](TCustomPlayer*, bool success) {
    if (success) return;
    skipped.push_back({list.Entry(list.Current()).Path, player.LastError()});
    advanceDue = true;
  };
  player.SetSpeed(4);
  Advance();
  ASSERT_TRUE(test::ServeUntil([&] {
    if (std::exchange(advanceDue, false)) Advance();
    return done;
  }));
  player.Stop(true);
  test::ServeUntil([] { return true; });

  const std::string missing = dir + "/missing.wav";
  EXPECT_EQ(opened, (std::vector<std::string>{files[0], missing, files[1], files[2]}));
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].first, missing);
  EXPECT_NE(skipped[0].second.find("no such file"), std::string::npos) << skipped[0].second;

  // Each played file: its own OnFileOpen, then psPlay, then psEnd, before the
  // next file's OnFileOpen.
  std::vector<std::string> story;
  for (const TEventRecorder::TEntry& e : events.Entries()) {
    std::string line;
    if (e.Kind == TEventRecorder::ekFileOpen)
      line = "open " + std::to_string((e.Value + 500000) / 1000000) + " s";
    else if (e.Kind == TEventRecorder::ekState && (e.Value == psPlay || e.Value == psEnd))
      line = e.Value == psPlay ? "play" : "end";
    if (!line.empty() && (story.empty() || story.back() != line)) story.push_back(line);
  }
  EXPECT_EQ(story, (std::vector<std::string>{"open 2 s", "play", "end", "open 2 s", "play", "end", "open 2 s", "play",
                                             "end"}));
  std::filesystem::remove_all(dir);
}

}  // namespace

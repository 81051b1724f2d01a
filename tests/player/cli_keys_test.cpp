// The console player's key reader on a pipe: escape sequences split across
// reads, and the wait that tells a lone Esc from the start of a sequence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "cli/key_input.h"

namespace {

TEST(CliKeys, AnEscThatBeginsANewSequenceWaitsFromItsOwnArrival) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TKeyReader reader(fds[0]);
  std::vector<TKey> keys;
  const auto type = [&](const char* bytes) {
    ASSERT_EQ(write(fds[1], bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
    ASSERT_TRUE(reader.Read(keys));
  };
  // Two Right keys in a row, the terminal's writes cut across them: the
  // first key's end comes with the ESC that begins the second.
  type("\x1b[");
  const auto firstWait = reader.EscapeDeadline();
  ASSERT_TRUE(firstWait);
  type("C\x1b");
  EXPECT_EQ(keys, std::vector<TKey>{TKey::SeekForward});
  // The first key's wait running out does not make the second one's ESC a key.
  reader.Expire(*firstWait, keys);
  type("[C");
  EXPECT_EQ(keys, std::vector<TKey>({TKey::SeekForward, TKey::SeekForward}));
  EXPECT_FALSE(reader.EscapeDeadline());
  // A lone Esc still is one at its own deadline.
  type("\x1b");
  ASSERT_TRUE(reader.EscapeDeadline());
  reader.Expire(*reader.EscapeDeadline(), keys);
  EXPECT_EQ(keys.back(), TKey::Quit);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

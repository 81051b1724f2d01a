// Playlists: reading M3U and PLS lists (extended titles, relative names,
// URLs, CRLF, a byte-order mark, names that are not UTF-8), a folder's media
// files in natural order, the inputs of a command line, and the model a
// front end plays through (next, previous, loops, remove, move, save, load).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playlist/folder_listing.h"
#include "playlist/list_files.h"
#include "playlist/natural_order.h"
#include "playlist/playlist.h"
#include "playlist/playlist_inputs.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace kst;
using kst::test::MakeTempDir;

namespace {

using TEntries = std::vector<TPlaylistEntry>;

// Binary mode keeps CR, LF and non-UTF-8 bytes as given, which the list texts depend on. A failed
// ASSERT in a void helper returns from the helper alone, so the calling test carries on after it.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// ---------------------------------------------------------------- list texts

struct TM3uCase {
  const char* name;
  std::string text;
  // Expected result in list order, as path and title; an empty title means the list gave none.
  TEntries entries;
};

// The parser gets the text and the folder "/list" as two arguments, so no file is needed. Relative
// names are joined to that folder and the result is normalised: "../up.mp3" becomes "/up.mp3", not
// "/list/../up.mp3".
TEST(PlaylistM3u, Table) {
  // A hex escape swallows as many hex digits as follow it; the dot ends this one after E9.
  const std::string latin1Name = "caf\xE9.mp3";  // a name in Latin-1, not UTF-8
  // A title is the text after the first comma of #EXTINF, so later commas stay in it: "Radio,
  // live". It belongs to the next entry and is then used up, which is why untitled.ogg has an
  // empty one. Other lines starting with # are skipped, and blanks around a name are trimmed.
  const std::vector<TM3uCase> cases = {
      {"plain relative and absolute", "a.mp3\n/abs/b.mkv\nsub/c.wav\n",
       {{"/list/a.mp3", ""}, {"/abs/b.mkv", ""}, {"/list/sub/c.wav", ""}}},
      {"parent folder", "../up.mp3\n", {{"/up.mp3", ""}}},
      {"extended titles", "#EXTM3U\n#EXTINF:123,Artist - Song\nsong.mp3\n#EXTINF:-1 tvg-id=\"x\",Radio, live\n"
                          "http://host/stream\nuntitled.ogg\n",
       {{"/list/song.mp3", "Artist - Song"}, {"http://host/stream", "Radio, live"}, {"/list/untitled.ogg", ""}}},
      {"title without a comma names nothing", "#EXTINF:5\nx.mp3\n", {{"/list/x.mp3", ""}}},
      {"comments and blank lines", "# a comment\n\n   \n#EXTVLCOPT:foo\n\tone.mp3  \n", {{"/list/one.mp3", ""}}},
      {"CRLF and BOM", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,T\r\nx.mp3\r\ny.mp3\r\n",
       {{"/list/x.mp3", "T"}, {"/list/y.mp3", ""}}},
      {"lone CR line ends", "x.mp3\ry.mp3", {{"/list/x.mp3", ""}, {"/list/y.mp3", ""}}},
      {"URLs kept as they are", "rtsp://cam:554/live?x=1&y=2\nfile:///media/a%20b.mp3\n",
       {{"rtsp://cam:554/live?x=1&y=2", ""}, {"file:///media/a%20b.mp3", ""}}},
      {"a name with a colon is a file", "C:drive.mp3\n", {{"/list/C:drive.mp3", ""}}},
      {"bytes that are not UTF-8", latin1Name + "\n", {{"/list/" + latin1Name, ""}}},
      {"empty", "", {}},
  };
  for (const TM3uCase& c : cases) {
    // The rows share one assertion, so the trace tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseM3u(c.text, "/list").Entries, c.entries);
  }
}

struct TPlsCase {
  const char* name;
  std::string text;
  // Expected return value of ParsePls; a false row must also leave an error text.
  bool ok;
  TEntries entries;
};

// Keys are paired by their number, and entries come out in numeric order rather than in file
// order. File3 before File1 with no File2 gives a.mp3, c.mp3, and Title2 without a File2 adds
// nothing. The section name matches in either case, and without that section the parse fails.
TEST(PlaylistPls, Table) {
  const std::vector<TPlsCase> cases = {
      {"plain", "[playlist]\nFile1=a.mp3\nTitle1=First\nLength1=10\nFile2=http://radio/x\nNumberOfEntries=2\n"
                "Version=2\n",
       true, {{"/list/a.mp3", "First"}, {"http://radio/x", ""}}},
      {"numbers out of order and missing", "[Playlist]\r\nFile3=c.mp3\r\nFile1=a.mp3\r\nTitle2=no file\r\n",
       true, {{"/list/a.mp3", ""}, {"/list/c.mp3", ""}}},
      {"keys in any case, spaces around =", "\xEF\xBB\xBF[playlist]\nfile1 = /abs/a.mp3\nTITLE1= T \n",
       true, {{"/abs/a.mp3", "T"}}},
      {"other sections ignored", "[other]\nFile1=x.mp3\n[playlist]\nFile1=y.mp3\n", true, {{"/list/y.mp3", ""}}},
      {"no playlist section", "File1=a.mp3\n", false, {}},
  };
  for (const TPlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so entries from an earlier row cannot make a later one pass.
    TListFile list;
    std::string error;
    EXPECT_EQ(ParsePls(c.text, "/list", list, error), c.ok);
    // Compared for failing rows too: a text without the section must leave the list empty.
    EXPECT_EQ(list.Entries, c.entries);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
}

// ---------------------------------------------------------------- files and folders

TEST(PlaylistFiles, ReadByExtensionWithMissingEntry) {
  const fs::path dir = MakeTempDir("playlist_read");
  // Relative names now resolve against the folder that holds the list. The two suffixes, .m3u8 and
  // the upper-case .PLS, show that the format is chosen without regard to case.
  WriteFile(dir / "list.m3u8", "#EXTM3U\none.wav\nmissing.wav\n");
  WriteFile(dir / "list.PLS", "[playlist]\nFile1=one.wav\n");
  TListFile list;
  std::string error;
  ASSERT_TRUE(ReadPlaylistFile((dir / "list.m3u8").string(), list, error)) << error;
  // A missing entry is kept: opening it is what tells the user why it failed.
  EXPECT_EQ(list.Entries, (TEntries{{(dir / "one.wav").string(), ""}, {(dir / "missing.wav").string(), ""}}));
  // The same list object is read into again. Finding one entry afterwards, not three, shows that a
  // read replaces the old entries instead of appending.
  ASSERT_TRUE(ReadPlaylistFile((dir / "list.PLS").string(), list, error)) << error;
  EXPECT_EQ(list.Entries, (TEntries{{(dir / "one.wav").string(), ""}}));
  EXPECT_FALSE(ReadPlaylistFile((dir / "absent.m3u").string(), list, error));
  // The message has to name the file, so a user who opened several can tell which one failed.
  EXPECT_NE(error.find("absent.m3u"), std::string::npos) << error;
  fs::remove_all(dir);
}

// Digit runs compare by value and letters without case, so File3 stands between file2 and file10.
// For file10.mp3, file010b.mp3 and file10c.mp3 the number is 10 in each, and the character after
// it decides: '.', then 'b', then 'c'.
TEST(PlaylistFiles, NaturalOrder) {
  const std::vector<std::string> sorted = {"a.mp3", "B.mp3", "file1.mp3", "file2.mp3", "File3.mp3", "file10.mp3",
                                           "file010b.mp3", "file10c.mp3", "file100.mp3", "z"};
  // Comparing all 100 ordered pairs, not just neighbours, checks both directions and, where i
  // equals j, that a name is not less than itself. A sort needs such a consistent order.
  for (std::size_t i = 0; i < sorted.size(); ++i)
    for (std::size_t j = 0; j < sorted.size(); ++j)
      EXPECT_EQ(NaturalLess(sorted[i], sorted[j]), i < j) << sorted[i] << " vs " << sorted[j];
  // Different names never tie; the same name is not below itself.
  EXPECT_NE(NaturalLess("x01", "x1"), NaturalLess("x1", "x01"));
  // Ignoring case alone would make these two equal. One direction must hold, but the test leaves
  // open which.
  EXPECT_NE(NaturalLess("ab", "AB"), NaturalLess("AB", "ab"));
}

// Left out are the text file, the picture, the playlist and ".mp3", a name with nothing before its
// suffix. Upper-case MP4 still counts as media.
TEST(PlaylistFiles, FolderListsMediaInNaturalOrderWithoutRecursing) {
  const fs::path dir = MakeTempDir("playlist_folder");
  for (const char* name : {"clip10.mkv", "clip2.MP4", "clip1.wav", "notes.txt", "list.m3u", "cover.jpg", ".mp3"})
    WriteFile(dir / name, "x");
  // A folder with a media suffix: it must not be listed as a file, nor may the file inside it
  // appear.
  fs::create_directory(dir / "sub.mkv");
  WriteFile(dir / "sub.mkv" / "inner.mkv", "x");
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(ListFolder(dir.string(), files, error)) << error;
  EXPECT_EQ(files, (std::vector<std::string>{(dir / "clip1.wav").string(), (dir / "clip2.MP4").string(),
                                             (dir / "clip10.mkv").string()}));
  EXPECT_FALSE(ListFolder((dir / "absent").string(), files, error));
  EXPECT_NE(error.find("absent"), std::string::npos);
  fs::remove_all(dir);
}

TEST(PlaylistFiles, InputsExpandListsAndFolders) {
  const fs::path dir = MakeTempDir("playlist_inputs");
  fs::create_directory(dir / "album");
  // Written before t1.mp3, so the expected order comes from sorting and not from creation.
  WriteFile(dir / "album" / "t2.mp3", "x");
  WriteFile(dir / "album" / "t1.mp3", "x");
  fs::create_directory(dir / "empty");
  WriteFile(dir / "inner.m3u", "#EXTINF:0,Inner\nx.wav\n");
  WriteFile(dir / "outer.m3u", "inner.m3u\nhttp://h/s\n");
  // A list that contains itself would expand without end unless the repeat is noticed; it must end
  // as a problem with no entry.
  WriteFile(dir / "self.m3u", "self.m3u\n");
  // "-" goes through unchanged, and so does plain.mkv, which is not created here: a plain name is
  // not checked for existence.
  const TExpandedInputs out = ExpandInputs({(dir / "outer.m3u").string(), (dir / "album").string(), "-",
                                            (dir / "plain.mkv").string(), (dir / "empty").string(),
                                            (dir / "self.m3u").string()});
  EXPECT_EQ(out.Entries, (TEntries{{(dir / "x.wav").string(), "Inner"},
                                   {"http://h/s", ""},
                                   {(dir / "album" / "t1.mp3").string(), ""},
                                   {(dir / "album" / "t2.mp3").string(), ""},
                                   {"-", ""},
                                   {(dir / "plain.mkv").string(), ""}}));
  // The empty folder and the list that names itself, each with its name.
  ASSERT_EQ(out.Problems.size(), 2u);
  // The size is asserted first because indexing a shorter vector would be undefined. Problems keep
  // the order of the inputs.
  EXPECT_NE(out.Problems[0].find("empty"), std::string::npos) << out.Problems[0];
  EXPECT_NE(out.Problems[1].find("self.m3u"), std::string::npos) << out.Problems[1];
  fs::remove_all(dir);
}

TEST(PlaylistFiles, SaveAndLoadKeepEntriesTitlesAndCurrent) {
  const fs::path dir = MakeTempDir("playlist_save");
  // The entries cover what a line-based format makes hard: a raw byte, a line break in a path, a
  // name starting with '#', which could be read back as a comment, and a line break in a title.
  const TEntries entries = {{"/m/a.mp3", "Title A"},
                            {"/m/caf\xE9.mp3", ""},
                            {"http://h/s", "Radio"},
                            {"/m/line\nbreak.mp3", ""},  // cannot be written: left out
                            {"#hash.mp3", ""},
                            {"/m/last.mp3", "multi\nline"}};
  std::string error;
  const std::string file = (dir / "sub" / "playlist.m3u8").string();
  // The folder "sub" does not exist yet, so saving has to create it. Index 5 is last.mp3; with the
  // entry at index 3 dropped, it must come back as 4.
  ASSERT_TRUE(SavePlaylistFile(file, entries, 5, error)) << error;
  TListFile list;
  ASSERT_TRUE(ReadPlaylistFile(file, list, error)) << error;
  // The relative "#hash.mp3" returns as a path under the list's folder, and the line break in the
  // last title has become a space.
  EXPECT_EQ(list.Entries, (TEntries{{"/m/a.mp3", "Title A"},
                                    {"/m/caf\xE9.mp3", ""},
                                    {"http://h/s", "Radio"},
                                    {(dir / "sub" / "#hash.mp3").string(), ""},
                                    {"/m/last.mp3", "multi line"}}));
  // The current entry keeps its place past the one left out.
  EXPECT_EQ(list.Current, 4);
  // An empty list with nothing current is a valid save. Reading it into the used object must also
  // reset Current from 4 to -1.
  ASSERT_TRUE(SavePlaylistFile(file, {}, -1, error)) << error;
  ASSERT_TRUE(ReadPlaylistFile(file, list, error)) << error;
  EXPECT_TRUE(list.Entries.empty());
  EXPECT_EQ(list.Current, -1);
  // The parent here is the regular file saved above, so no folder can be made and the save must
  // fail.
  EXPECT_FALSE(SavePlaylistFile((dir / "sub" / "playlist.m3u8" / "x").string(), entries, 0, error));
  EXPECT_FALSE(error.empty());
  fs::remove_all(dir);
}

// ---------------------------------------------------------------- the model

TPlaylist ListOf(int count, int current, TPlaylistLoop loop = TPlaylistLoop::None) {
  TPlaylist list;
  TEntries entries;
  // The number in the path is the entry's identity; the edit test reads it back to see where
  // entries went.
  for (int i = 0; i < count; ++i) entries.push_back({"/f" + std::to_string(i), ""});
  list.Assign(entries, current);
  list.SetLoop(loop);
  return list;
}

struct TStepCase {
  const char* name;
  int count, current;
  TPlaylistLoop loop;
  // The step when an entry ends by itself, the step when the user asks for the next one, and the
  // step back.
  int nextEnded, nextAsked, previous;
};

// With loop List the index wraps: from 2 of 3 on to 0, and from 0 back to 2. Loop File repeats the
// entry when it ends, yet an asked step moves on as if there were no loop, so entry 1 gives 1 or
// 2.
TEST(PlaylistModel, NextAndPreviousTable) {
  using enum TPlaylistLoop;
  const int none = TPlaylist::kNone;
  const std::vector<TStepCase> cases = {
      {"middle", 3, 1, None, 2, 2, 0},
      {"last, no loop", 3, 2, None, none, none, 1},
      {"first, no loop", 3, 0, None, 1, 1, none},
      {"last, loop list", 3, 2, List, 0, 0, 1},
      {"first, loop list", 3, 0, List, 1, 1, 2},
      {"loop file repeats on end, not when asked", 3, 1, File, 1, 2, 0},
      {"loop file, last entry asked on", 3, 2, File, 2, none, 1},
      {"nothing current starts at the first", 3, none, None, 0, 0, none},
      {"single entry, loop list", 1, 0, List, 0, 0, 0},
      {"empty", 0, none, List, none, none, none},
  };
  for (const TStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TPlaylist list = ListOf(c.count, c.current, c.loop);
    EXPECT_EQ(list.NextIndex(true), c.nextEnded);
    EXPECT_EQ(list.NextIndex(false), c.nextAsked);
    EXPECT_EQ(list.PreviousIndex(), c.previous);
    // HasNext follows the asked step. On the last entry with loop File it is false, although the
    // entry would repeat on ending.
    EXPECT_EQ(list.HasNext(), c.nextAsked != none);
    EXPECT_EQ(list.HasPrevious(), c.previous != none);
  }
}

struct TEditCase {
  const char* name;
  int current;
  int remove;            // -1: none
  // Both are indices at the time of the move, and moveTo is where the entry ends up: 0 to 2 turns
  // 0,1,2,3 into 1,2,0,3.
  int moveFrom, moveTo;  // -1: none
  std::vector<int> order;  // the entries' former numbers afterwards
  int nowCurrent, next, previous;
};

// The current index follows its entry through edits: removing 0 while 2 is current makes it 1.
// Removing the current entry leaves none current but keeps the position, so next is the entry that
// slid into it and previous the one before. In the last row that position stays 1 after the move,
// and next is former entry 3, not the follower 2.
TEST(PlaylistModel, RemoveAndMoveTable) {
  const int none = TPlaylist::kNone;
  const std::vector<TEditCase> cases = {
      {"remove before current", 2, 0, -1, -1, {1, 2, 3}, 1, 2, 0},
      {"remove after current", 1, 3, -1, -1, {0, 1, 2}, 1, 2, 0},
      {"remove current: its follower is next", 1, 1, -1, -1, {0, 2, 3}, none, 1, 0},
      {"remove current last entry", 3, 3, -1, -1, {0, 1, 2}, none, none, 2},
      {"remove out of range", 1, 7, -1, -1, {0, 1, 2, 3}, 1, 2, 0},
      {"move current down", 0, -1, 0, 2, {1, 2, 0, 3}, 2, 3, 1},
      {"move past current upwards", 2, -1, 3, 0, {3, 0, 1, 2}, 3, none, 2},
      {"move across current downwards", 2, -1, 0, 3, {1, 2, 3, 0}, 1, 2, 0},
      {"move unrelated", 3, -1, 0, 1, {1, 0, 2, 3}, 3, none, 2},
      {"remove current then move the follower away", 1, 1, 1, 2, {0, 3, 2}, none, 1, 0},
  };
  for (const TEditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPlaylist list = ListOf(4, c.current);
    if (c.remove >= 0) list.Remove(c.remove);
    // Runs after the removal, so a row with both gives its move in indices of the shortened list.
    if (c.moveFrom >= 0) list.Move(c.moveFrom, c.moveTo);
    std::vector<int> order;
    // Drops the "/f" that ListOf put in front, leaving the former number.
    for (const TPlaylistEntry& e : list.Entries()) order.push_back(std::stoi(e.Path.substr(2)));
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(list.Current(), c.nowCurrent);
    EXPECT_EQ(list.NextIndex(false), c.next);
    EXPECT_EQ(list.PreviousIndex(), c.previous);
  }
  // The last entry removed leaves nothing to play.
  TPlaylist one = ListOf(1, 0);
  one.Remove(0);
  EXPECT_TRUE(one.Empty());
  EXPECT_EQ(one.NextIndex(false), none);
}

// A title wins over the path; otherwise the last path part is shown, even with a slash at the end.
TEST(PlaylistEntry, DisplayNameAndUrls) {
  EXPECT_EQ(DisplayName({"/a/b/song.mp3", ""}), "song.mp3");
  EXPECT_EQ(DisplayName({"/a/b/song.mp3", "Title"}), "Title");
  EXPECT_EQ(DisplayName({"rel.mp3", ""}), "rel.mp3");
  EXPECT_EQ(DisplayName({"/a/folder/", ""}), "folder");
  for (const char* url : {"http://h/x", "rtmp+s://h", "file:///x"}) EXPECT_TRUE(IsUrl(url)) << url;
  // A URL needs a scheme before "://" that starts with a letter and has no blanks. Anything else
  // stays a file name, so "a:b" can be opened as a file.
  for (const char* path : {"/a/b", "a:b", "://x", "1http://x", "my file://x"}) EXPECT_FALSE(IsUrl(path)) << path;
}

}  // namespace

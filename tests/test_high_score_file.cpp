#include "core/high_score_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error_trap.h"
#include "platform/run_error.h"
#include "tests/rig.h"
#include "tests/shell_fixture.h"

namespace varko {
namespace {

using testing::file_bytes;
using testing::put_file;
namespace fs = std::filesystem;

// One entry is five lines in the order score, name, hits, shots, stage. Empty, it takes 22 bytes:
// 5 for each of the four numbers and 2 for the bare line end of the name. The offsets 22, 215 and
// 217 used below rest on this size.
const std::string kEmptyEntry = " 0 \r\n\r\n 0 \r\n 0 \r\n 0 \r\n";

std::string default_file() {
  std::string out;
  for (int k = 0; k < 10; ++k) out += kEmptyEntry;
  return out;
}

// Gives neighbouring ranks different values, so a swapped or shifted field breaks equality. Scores
// fall from 1000 at rank 1 to 100 at rank 10, and the names of ranks 3, 6 and 9 are empty, which a
// reader must not skip.
HighScoreTable sample_table() {
  HighScoreTable table;
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    table.score[rank] = static_cast<float>(1100 - 100 * rank);
    table.name[rank] = rank % 3 == 0 ? "" : std::string(rank, static_cast<char>('A' + rank));
    table.hits[rank] = static_cast<float>(rank * 7);
    table.shots[rank] = static_cast<float>(rank * 12);
    table.stage[rank] = static_cast<float>(rank);
  }
  return table;
}

TEST(HighScoreText, WritesFiveLinesPerEntryByteForByte) {
  HighScoreTable table;
  table.score[1] = 350;
  table.name[1] = "KIM";
  table.hits[1] = 7;
  table.shots[1] = 12;
  table.stage[1] = 3;
  std::string text = high_score_text(table);
  EXPECT_EQ(text.substr(0, 28), " 350 \r\nKIM\r\n 7 \r\n 12 \r\n 3 \r\n");
  // The filled entry takes 28 bytes where an empty one takes 22, so the two sides skip different
  // lengths to reach rank 2.
  EXPECT_EQ(text.substr(28), default_file().substr(22));
  EXPECT_EQ(high_score_text(HighScoreTable{}), default_file());
  EXPECT_EQ(default_file().size(), 220u);
}

TEST(HighScoreText, ReadsBackWhatItWrites) {
  HighScoreTable table = sample_table();
  EXPECT_EQ(parse_high_scores(high_score_text(table)), table);
  // A NUL is one more byte of a name, in the middle or at either end.
  table.name[1] = std::string("K\0M", 3);
  // The length must be given: built from the literal alone, the string would stop at the NUL and
  // be empty.
  table.name[4] = std::string("\0", 1);
  table.name[10] = std::string("AB\0", 3);
  EXPECT_EQ(parse_high_scores(high_score_text(table)), table);
}

struct ReaderCase {
  const char* label;
  std::string text;
  float score1;
  std::string name1;
  float hits1;
  std::string name2;
};

TEST(HighScoreMerge, ANewEntryGoesInBelowEveryScoreItOnlyTies) {
  // Another game saved THEIRS meanwhile; this run read OLD alone and added MINE.
  HighScoreTable read_before;
  read_before.insert(1, 300, "OLD", 10, 20, 2);
  HighScoreTable on_disk = read_before;
  // Inserting at rank 1 pushes OLD down, so the disk holds THEIRS with 500 above OLD with 300.
  on_disk.insert(1, 500, "THEIRS", 30, 40, 4);
  const struct {
    float score;
    std::size_t rank;
  } cases[] = {{501, 1}, {500, 2}, {499, 2}, {300, 3}, {299, 3}};
  for (const auto& c : cases) {
    HighScoreTable mine = read_before;
    // The rank here is right for this run's own table, which knows only OLD. The merge has to find
    // the rank again: 499 stands first in this table but second on disk, below THEIRS.
    mine.insert(c.score > 300 ? 1 : 2, c.score, "MINE", 1, 2, 1);
    const HighScoreTable merged = merge_new_entries(on_disk, read_before, mine);
    EXPECT_EQ(merged.name[c.rank], "MINE") << c.score;
    EXPECT_EQ(merged.score[c.rank], c.score) << c.score;
    std::size_t olds = 0;
    for (std::size_t r = 1; r <= 10; ++r) olds += merged.name[r] == "OLD" ? 1 : 0;
    EXPECT_EQ(olds, 1u) << "OLD, read before, is not put in again";
  }
}

TEST(HighScoreReader, ItemsAsTheGameReadsThem) {
  const std::string rest = default_file().substr(22);
  // In the comma case the score is 10 and the name is "3 ", its trailing blank kept. Hits get "AL"
  // and read as 0, shots get the empty item after the comma, and stage gets 2. Rank 2 then starts
  // with score 1, and its name is the next line, "0 ".
  const ReaderCase cases[] = {
      {"empty name is not the next number", kEmptyEntry + rest, 0, "", 0, ""},
      {"blanks before a number", "   42   \r\nBO\r\n 5 \r\n 6 \r\n 1 \r\n" + rest, 42, "BO", 5, ""},
      // Text after a comma is the next item: everything later shifts.
      {"a comma ends an item", " 10 , 3 \r\nAL,\r\n 2 \r\n 1 \r\n" + rest, 10, "3 ", 0, "0 "},
      {"bare line feeds", std::string(" 9 \nJO\n 1 \n 2 \n 3 \n") + " 0 \n\n 0 \n 0 \n 0 \n" + rest.substr(22), 9, "JO",
       1, ""},
      {"no number reads as 0", "abc\r\nX\r\n 4 \r\n 4 \r\n 4 \r\n" + rest, 0, "X", 4, ""},
      {"end of file ends the last item", default_file().substr(0, 217), 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HighScoreTable table = parse_high_scores(c.text);
    EXPECT_EQ(table.score[1], c.score1);
    EXPECT_EQ(table.name[1], c.name1);
    EXPECT_EQ(table.hits[1], c.hits1);
    EXPECT_EQ(table.name[2], c.name2);
  }
}

TEST(HighScoreReader, EndOfFileAtAnItemStartIsInputPastEnd) {
  // 49 items, then only blanks: the stage of rank 10 is missing.
  const std::string cut = default_file().substr(0, 215) + "   ";
  for (const std::string& text : {cut, std::string(), std::string("\r\n")}) {
    try {
      parse_high_scores(text);
      ADD_FAILURE() << "no error for " << text.size() << " bytes";
    } catch (const RunError& error) {
      EXPECT_EQ(error.code(), kInputPastEnd);
    }
  }
}

class HighScoreFile : public testing::InTempFolder {
 protected:
  testing::Rig rig;
  Game& game = rig.game;

  // The main loop's reading of the table, under an armed trap.
  void load_as_the_main_loop_does() {
    // Armed before the step, because the error is meant to end in the trap and not in the test.
    game.counters.trap_armed = true;
    trap_step(game, "reading VARKO.HI", [&] {
      game.counters.file_marker = "OPENVARKO";
      load_high_scores(game);
      game.counters.file_marker.clear();
    });
  }
};

TEST_F(HighScoreFile, SaveAndLoadRoundTrip) {
  game.high_scores = sample_table();
  save_high_scores(game);
  EXPECT_EQ(file_bytes("VARKO.HI"), high_score_text(sample_table()));
  // Emptied first, so that the sample can only come back from the file.
  game.high_scores = HighScoreTable{};
  load_high_scores(game);
  EXPECT_EQ(game.high_scores, sample_table());
  EXPECT_EQ(game.counters.file_marker, "");
  // The write leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// Online, the score file is written only for time both sides agree on: a
// save in time played ahead writes nothing, and the same save once final
// writes the table.
TEST_F(HighScoreFile, ASaveInTimePlayedAheadWritesNothing) {
  game.high_scores = sample_table();
  rig.clock.set_confirmed(rig.clock.now() - 1);
  save_high_scores(game);
  EXPECT_FALSE(fs::exists("VARKO.HI"));
  rig.clock.set_confirmed(rig.clock.now());
  save_high_scores(game);
  EXPECT_EQ(file_bytes("VARKO.HI"), high_score_text(sample_table()));
}

// After a save the run knows the file as it wrote it: its next save with a
// new entry is that entry more, not the first one again as if another game
// had put it there.
TEST_F(HighScoreFile, TwoSavesInARowPutEachNewEntryInOnce) {
  save_high_scores(game);
  HighScoreTable table = game.high_scores;
  table.insert(1, 900, "FIRST", 10, 20, 3);
  game.high_scores = table;
  save_high_scores(game);
  table.insert(1, 950, "SECOND", 10, 20, 3);
  game.high_scores = table;
  save_high_scores(game);
  EXPECT_EQ(file_bytes("VARKO.HI"), high_score_text(table));
  EXPECT_EQ(game.high_scores, table);
}

TEST_F(HighScoreFile, MissingFileIsFileNotFoundWithTheMarkerSet) {
  try {
    load_high_scores(game);
    FAIL() << "no error";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), kFileNotFound);
  }
  EXPECT_EQ(game.counters.file_marker, "OPENVARKO");
}

TEST_F(HighScoreFile, MissingFileIsCreatedWithTenEmptyEntries) {
  game.high_scores = sample_table();
  load_as_the_main_loop_does();
  EXPECT_EQ(file_bytes("VARKO.HI"), default_file());
  EXPECT_EQ(game.high_scores, HighScoreTable{});
  EXPECT_FALSE(fs::exists("VARKO.HI.BAD"));  // nothing there to keep
  EXPECT_EQ(game.counters.file_marker, "");
}

TEST_F(HighScoreFile, UnreadableFilesAreKeptUnderNewNames) {
  const std::string cut = high_score_text(sample_table()).substr(0, 100);
  put_file("VARKO.HI", cut);
  load_as_the_main_loop_does();
  EXPECT_EQ(file_bytes("VARKO.HI"), default_file());
  EXPECT_EQ(file_bytes("VARKO.HI.BAD"), cut);
  EXPECT_EQ(game.high_scores, HighScoreTable{});

  // A second bad file never overwrites the first one kept.
  put_file("VARKO.HI", "x");
  load_as_the_main_loop_does();
  EXPECT_EQ(file_bytes("VARKO.HI.BAD"), cut);
  EXPECT_EQ(file_bytes("VARKO.HI.BAD1"), "x");

  // What is no file at all (here a folder) is not the game's to move: it
  // stays, and the table lives in memory.
  fs::remove("VARKO.HI");
  fs::create_directory("VARKO.HI");
  game.high_scores = sample_table();
  ::testing::internal::CaptureStderr();
  load_as_the_main_loop_does();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_directory("VARKO.HI"));
  EXPECT_FALSE(fs::exists("VARKO.HI.BAD2"));
  EXPECT_EQ(game.high_scores, HighScoreTable{});
}

TEST_F(HighScoreFile, AFullDiskLeavesTheOldFileWholeAndPlayGoesOn) {
  save_high_scores(game);  // ten empty entries on disk
  game.high_scores = sample_table();
  ::testing::internal::CaptureStderr();
  {
    testing::FileSizeLimit limit(100);
    save_high_scores(game);
    // The second save fails like the first, but the complaint must not be repeated.
    save_high_scores(game);
  }
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(file_bytes("VARKO.HI"), default_file());
  EXPECT_EQ(game.high_scores, sample_table());
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  EXPECT_NE(said.find("VARKO.HI"), std::string::npos);
  // First and last match at the same place mean one mention. The check before it rules out that
  // both are npos.
  EXPECT_EQ(said.find("VARKO.HI"), said.rfind("VARKO.HI")) << "said more than once: " << said;
}

TEST_F(HighScoreFile, RepairThatCannotWriteGoesOnWithEmptyEntries) {
  game.high_scores = sample_table();
  ::testing::internal::CaptureStderr();
  {
    // The repair has to write 220 bytes, so with 100 allowed it fails as well.
    testing::FileSizeLimit limit(100);
    load_as_the_main_loop_does();  // must neither hang nor give up
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(game.high_scores, HighScoreTable{});
  EXPECT_EQ(game.counters.file_marker, "");
  EXPECT_FALSE(fs::exists("VARKO.HI"));
  EXPECT_FALSE(game.counters.shutdown_done);
}

}  // namespace
}  // namespace varko

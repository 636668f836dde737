/*
 * Runs the score table shown after a game on a prepared game and table, with the player's keys
 * scheduled beforehand, and compares the outcome in three places: the text and colours on the
 * screen, the table in memory, and the lines of VARKO.HI. TableRig must be built before
 * show_score_table is called, as that one call plays the whole scene. One test covers scores that
 * enter the table, the other scores that do not.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scores/player_status.h"
#include "tests/scores_fixture.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

using testing::cell_colour;
using testing::ScoresRig;
using testing::screen_text;

// Ten stored games, 1000 points down to 100; the last has a name but no
// shots, as only a hand-made file can have.
HighScoreTable stored_table() {
  HighScoreTable table;
  // Ranks count from 1, so the first name is only a filler.
  const char* names[] = {"", "ANNA", "BO", "CARLOTTAS", "DAN", "EVE", "FAY", "GUS", "HAL", "IDA", "ZED"};
  for (int rank = 1; rank <= 10; ++rank) {
    table.score[rank] = static_cast<float>(1100 - 100 * rank);
    table.name[rank] = names[rank];
    table.hits[rank] = static_cast<float>(20 - rank);
    table.shots[rank] = rank == 10 ? 0 : 40;
    table.stage[rank] = static_cast<float>(11 - rank);
  }
  return table;
}

// A table row as the game lays it out under the heading.
std::string table_row(int rank, const char* name, int score, int stage, int hits, int shots, int percent) {
  char row[64];
  // The name is padded or cut to eight characters, which makes the row 37 cells wide, the length
  // the tests read from the screen.
  std::snprintf(row, sizeof row, "%2d. %-8.8s  %5d %2d %4d/%4d %3d%%", rank, name, score, stage, hits, shots, percent);
  return row;
}

using testing::file_lines;

struct TableRig : ScoresRig {
  explicit TableRig(float score) {
    game.high_scores = stored_table();
    game.battle.score = score;
    game.battle.shots_hit = 12;
    game.battle.shots_fired = 30;
    game.battle.stage = 4;
    // Scheduled ahead because the scene reads its keys inside a single call. The name is finished
    // by Enter at 0.50, well before the answering that is set from 1.0.
    clock.tap(0.10, scan::kK);
    clock.tap(0.20, scan::kI);
    clock.tap(0.30, scan::kM);
    clock.tap(0.50, scan::kEnter);
    keep_answering(1.0);
  }
};

TEST(ScoreTable, NewEntryIsRankedAnnouncedAndInserted) {
  struct Case {
    // Ranks follow from the stored 1000, 900, 800 and so on: 950 falls between the first two and
    // is 2nd, while 150 beats only the last entry, 100.
    float score;
    int rank;
    const char* announced;
  } cases[] = {
      {5000, 1, "HIGH SCORE!!! --- 1 st"},  {950, 2, "HIGH SCORE!!! --- 2 nd"},
      {850, 3, "HIGH SCORE!!! --- 3 th"},   {800, 4, "HIGH SCORE!!! --- 4 th"},  // a tie ranks below
      {150, 10, "HIGH SCORE!!! --- 10 th"},
  };
  for (const auto& c : cases) {
    TableRig rig(c.score);
    show_score_table(rig.game);

    const auto& screen = rig.game.screen();
    const auto before = stored_table();
    const auto& after = rig.game.high_scores;
    EXPECT_EQ(screen_text(screen, 1, 13, 12), "Varko TOP 10");
    EXPECT_EQ(screen_text(screen, 3, 2, 37), "Rk    Name    Score Lv  Hit/Shot Per.");
    std::ostringstream score_text;
    score_text << "Your Score:" << static_cast<int>(c.score) << ' ';
    EXPECT_EQ(screen_text(screen, 15, 1, static_cast<int>(score_text.str().size())), score_text.str());
    // The text is 22 characters long for a one-digit rank and 23 for rank 10, so the blanks fill
    // it to the 24 cells read.
    EXPECT_EQ(screen_text(screen, 16, 1, 24), std::string(c.announced) + (c.rank == 10 ? " " : "  "));
    EXPECT_EQ(cell_colour(screen, 16, 1), 10);
    EXPECT_EQ(screen_text(screen, 17, 1, 24), "type your great NAME:KIM");

    // The new entry, in the second print of the table.
    EXPECT_EQ(screen_text(screen, c.rank + 3, 2, 37),
              table_row(c.rank, "KIM", static_cast<int>(c.score), 4, 12, 30, 40))
        << c.score;
    EXPECT_EQ(cell_colour(screen, 4, 3), 14);
    EXPECT_EQ(cell_colour(screen, 5, 3), 15);
    // Colour 14, used for the first row, has turned white here; without a new entry it keeps 63,
    // 63, 21, as the next test checks.
    EXPECT_EQ(screen.palette()[14], (PaletteEntry{63, 63, 63}));
    EXPECT_EQ(screen.palette()[10], (PaletteEntry{0, 63, 0}));
    EXPECT_EQ(screen.palette()[15], (PaletteEntry{63, 63, 63}));

    for (int rank = 1; rank <= 10; ++rank) {
      // Entries above the new one stay, those below move down by one: with rank 2, the old 2nd is
      // now 3rd and the old 10th is gone.
      const int from = rank < c.rank ? rank : rank - 1;
      if (rank == c.rank) {
        EXPECT_EQ(after.score[rank], c.score);
        EXPECT_EQ(after.name[rank], "KIM");
        EXPECT_EQ(after.hits[rank], 12);
        EXPECT_EQ(after.shots[rank], 30);
        EXPECT_EQ(after.stage[rank], 4);
      } else {
        EXPECT_EQ(after.score[rank], before.score[from]) << c.score << " rank " << rank;
        EXPECT_EQ(after.name[rank], before.name[from]) << c.score << " rank " << rank;
        EXPECT_EQ(after.stage[rank], before.stage[from]);
      }
    }
    // The file holds the table as it now stands, the name whole.
    const auto lines = file_lines("VARKO.HI");
    // Ten entries of five lines each, the name second in its group: rank 2 has it at index 6.
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[static_cast<std::size_t>(5 * (c.rank - 1) + 1)], "KIM");
    // A new 1st or 2nd entry pushes the old 3rd to 4th, index 16. The file keeps all nine letters,
    // though the screen shows eight.
    if (c.rank < 3) {
      EXPECT_EQ(lines[static_cast<std::size_t>(5 * 3 + 1)], "CARLOTTAS");
    }
  }
}

TEST(ScoreTable, NoNewEntryMeansTryAgainAndTheFileIsStillWritten) {
  struct Case {
    float score;
    // A score has to beat an entry, not equal it: 0 does not enter a table of zeros, nor does 100
    // displace the stored 100.
    bool empty_table;
  } cases[] = {{0, true}, {50, false}, {100, false}};
  for (const auto& c : cases) {
    TableRig rig(c.score);
    if (c.empty_table) rig.game.high_scores = HighScoreTable{};
    // Copied after the table may have been replaced, so the comparison below is with what the
    // scene really started from.
    const HighScoreTable before = rig.game.high_scores;

    show_score_table(rig.game);

    const auto& screen = rig.game.screen();
    EXPECT_EQ(screen_text(screen, 15, 1, 11), "Try Again!!") << c.score;
    EXPECT_EQ(cell_colour(screen, 15, 1), 15);
    EXPECT_EQ(screen_text(screen, 16, 1, 13), std::string(13, ' '));
    EXPECT_EQ(rig.game.high_scores, before);
    EXPECT_EQ(file_lines("VARKO.HI").size(), 50u);
    if (c.empty_table) {
      EXPECT_EQ(screen_text(screen, 4, 2, 37), table_row(1, "", 0, 0, 0, 0, 0));
    } else {
      // 47.5 and 42.5 round away from zero; the name is cut to eight letters.
      EXPECT_EQ(screen_text(screen, 4, 2, 37), table_row(1, "ANNA", 1000, 10, 19, 40, 48));
      // 17 of 40 is 42.5, which tells the rounding rules apart: rounding halves to even would give
      // 42, while 47.5 gives 48 either way.
      EXPECT_EQ(screen_text(screen, 6, 2, 37), table_row(3, "CARLOTTA", 800, 8, 17, 40, 43));
      // A name with no shots shows 0 %, not a division by zero.
      EXPECT_EQ(screen_text(screen, 13, 2, 37), table_row(10, "ZED", 100, 1, 10, 0, 0));
    }
    EXPECT_EQ(screen.palette()[14], (PaletteEntry{63, 63, 21}));
  }
}

}  // namespace
}  // namespace varko

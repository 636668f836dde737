/*
 * Draws the ten-row ranking, looks for a place in it for the current battle's score and saves the
 * table. The score, stage and shot counts come from game.battle, the ranking from
 * game.high_scores, whose ranks count from 1. A score that earns a rank asks for a name, is
 * inserted and has the rows drawn again; any other waits for a key. Both paths end in the save.
 */
#include <string>

#include "core/high_score_file.h"
#include "core/waits.h"
#include "scores/player_status.h"

namespace varko {

namespace {

// Each channel runs from 0 to 63, with blue times 65536, green times 256 and red in the low byte.
constexpr int32_t kWhite = 63 * 65536 + 63 * 256 + 63;
constexpr int32_t kPaleYellow = 21 * 65536 + 63 * 256 + 63;
constexpr int32_t kGreen = 63 * 256;

void print_rows(Game& game) {
  auto& screen = game.screen();
  const auto& table = game.high_scores;
  for (int rank = 1; rank <= 10; ++rank) {
    // A hand-made entry may carry a name but no shots: it shows 0 %.
    const float percent = table.name[rank].empty() ? 0 : shooting_percent(table.hits[rank], table.shots[rank]);
    screen.set_text_colour(rank == 1 ? 14 : 15);
    // Ranks 1 to 10 land on screen rows 4 to 13, clear of the messages from row 15 down.
    screen.locate(rank + 3, 2);
    screen.print_using("##. \\      \\  ##### ## ####/#### ###%",
                       {static_cast<float>(rank), std::string_view(table.name[rank]), table.score[rank],
                        table.stage[rank], table.hits[rank], table.shots[rank], percent},
                       true);
  }
}

// The new entry goes in at rank; the entries below move down one and the
// last falls off the table.
void insert_entry(Game& game, int rank, const std::string& name) {
  const auto& battle = game.battle;
  game.high_scores.insert(static_cast<std::size_t>(rank), battle.score, name, battle.shots_hit, battle.shots_fired,
                          battle.stage);
}

}  // namespace

void show_score_table(Game& game) {
  auto& screen = game.screen();
  const float score = game.battle.score;

  screen.clear_screen();
  screen.set_palette_entry(15, kWhite);
  screen.set_text_colour(15);
  screen.locate(1, 13);
  screen.print_text("Varko TOP 10", true);

  screen.locate(3, 2);
  screen.print_text("Rk    Name    Score Lv  Hit/Shot Per.", true);
  screen.set_palette_entry(14, kPaleYellow);
  print_rows(game);

  // A tie ranks below the stored score: the first strictly smaller one.
  int new_rank = 0;
  // This relies on scores in descending order: against 900, 700, 700, 500 a new 700 gets rank 4.
  // When no stored score is smaller, new_rank stays 0.
  for (int rank = 1; rank <= 10 && new_rank == 0; ++rank) {
    if (game.high_scores.score[rank] < score) new_rank = rank;
  }

  if (score > 0 && new_rank != 0) {
    screen.set_text_colour(14);
    // Rank 1 is printed in entry 14, so this also turns that row from pale yellow to white.
    screen.set_palette_entry(14, kWhite);
    screen.set_palette_entry(10, kGreen);
    screen.set_text_colour(10);
    screen.locate(15, 1);
    screen.print_text("Your Score:" + Screen::number_text(score).substr(1), true);
    screen.locate(16, 1);
    screen.print_text("HIGH SCORE!!! ---", false);
    screen.print_number(static_cast<float>(new_rank), false);
    screen.print_text(rank_suffix(static_cast<float>(new_rank)), true);
    screen.locate(17, 1);
    screen.print_text("type your great NAME:", true);
    // The table stays untouched until the name is complete.
    const std::string name = enter_name(game);
    insert_entry(game, new_rank, name);
    print_rows(game);
  } else {
    screen.locate(15, 1);
    screen.print_text("Try Again!!", true);
    wait_for_key(game);
  }

  save_high_scores(game);
}

}  // namespace varko

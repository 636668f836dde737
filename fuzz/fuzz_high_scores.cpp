// "VARKO.HI" from arbitrary bytes, read the way the main loop reads it:
// through the error trap, which repairs an unreadable file. Afterwards the
// table in memory is whole, "VARKO.HI" is a file the game can read again,
// and a file that had to be replaced is kept byte for byte as VARKO.HI.BAD*.
//
// The first byte of an input chooses the scene: bit 0 puts an older
// VARKO.HI.BAD beside the file, bit 1 leaves VARKO.HI out altogether, bit 2
// ends the game with a score of 1000 instead of 0. The table is then shown
// and saved as at the end of a game of "Head vs CPU".
#include <cmath>
#include <cstdint>
#include <string>

#include "core/control.h"
#include "core/error_trap.h"
#include "core/high_score_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/keyboard.h"
#include "platform/run_error.h"
#include "scores/player_status.h"
#include "tests/rig.h"

namespace {

using varko::fuzz::read_bytes;

constexpr const char* kOlderBad = "an older bad file\r\n";

// The lines of a file the game writes: 50, each ended by CR LF.
bool whole_file(const std::string& text) {
  int lines = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n') {
      if (at == 0 || text[at - 1] != '\r') return false;
      ++lines;
    } else if (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n')) {
      return false;
    }
  }
  return lines == 50 && !text.empty() && text.back() == '\n';
}

// Whole numbers below ten million: what number_text writes digit for digit.
bool plain_numbers(const varko::HighScoreTable& table) {
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    for (float value : {table.score[rank], table.hits[rank], table.shots[rank], table.stage[rank]}) {
      if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) >= 1e7f) return false;
    }
  }
  return true;
}

void load_as_the_main_loop_does(varko::Game& game) {
  varko::trap_step(game, "reading VARKO.HI", [&] {
    game.counters.file_marker = "OPENVARKO";
    varko::load_high_scores(game);
    game.counters.file_marker.clear();
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varko::fuzz::enter_private_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  varko::fuzz::clear_folder();
  const uint8_t scene = size > 0 ? data[0] : 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  const bool older_bad = (scene & 1) != 0;
  const bool no_file = (scene & 2) != 0;
  if (older_bad) varko::fuzz::write_bytes("VARKO.HI.BAD", kOlderBad);
  if (!no_file) varko::fuzz::write_bytes("VARKO.HI", bytes);

  // What the reader makes of the bytes on its own.
  bool readable = false;
  varko::HighScoreTable expected;
  if (!no_file) {
    try {
      expected = varko::parse_high_scores(bytes);
      readable = true;
    } catch (const varko::RunError& error) {
      FUZZ_CHECK(error.code() == varko::kInputPastEnd);
    } catch (...) {
      varko::fuzz::fault("parse_high_scores threw something other than a run-time error");
    }
  }

  varko::testing::Rig rig;
  varko::Game& game = rig.game;
  game.counters.trap_armed = true;
  try {
    load_as_the_main_loop_does(game);
  } catch (const varko::QuitProgram&) {
    varko::fuzz::fault("reading VARKO.HI ended the program");
  } catch (...) {
    varko::fuzz::fault("reading VARKO.HI let an exception out of the trap");
  }
  FUZZ_CHECK(game.counters.file_marker.empty());

  const varko::HighScoreTable empty{};
  const std::string default_text = varko::high_score_text(empty);
  const auto now = read_bytes("VARKO.HI");
  FUZZ_CHECK(now.has_value());
  if (readable) {
    // A file the game can read is used as it stands and left alone.
    FUZZ_CHECK(game.high_scores == expected);
    FUZZ_CHECK(*now == bytes);
    FUZZ_CHECK(!read_bytes(older_bad ? "VARKO.HI.BAD1" : "VARKO.HI.BAD"));
  } else {
    FUZZ_CHECK(game.high_scores == empty);
    FUZZ_CHECK(*now == default_text);
    if (!no_file) {
      // Nothing stored is lost: the unreadable file is kept, as it was.
      const auto kept = read_bytes(older_bad ? "VARKO.HI.BAD1" : "VARKO.HI.BAD");
      FUZZ_CHECK(kept.has_value());
      FUZZ_CHECK(*kept == bytes);
    } else {
      FUZZ_CHECK(!read_bytes(older_bad ? "VARKO.HI.BAD1" : "VARKO.HI.BAD"));
    }
  }
  if (older_bad) {
    const auto older = read_bytes("VARKO.HI.BAD");
    FUZZ_CHECK(older.has_value() && *older == kOlderBad);
  }

  // The table as the game saves it after a game: a whole file that reads back.
  const varko::HighScoreTable loaded = game.high_scores;
  varko::save_high_scores(game);
  const auto saved = read_bytes("VARKO.HI");
  FUZZ_CHECK(saved.has_value());
  FUZZ_CHECK(whole_file(*saved));
  FUZZ_CHECK(*saved == varko::high_score_text(loaded));
  varko::HighScoreTable again;
  try {
    again = varko::parse_high_scores(*saved);
  } catch (...) {
    varko::fuzz::fault("a saved VARKO.HI does not read back");
  }
  if (plain_numbers(loaded)) FUZZ_CHECK(again == loaded);

  // The end of a game: the table on the screen, a new entry, the save.
  game.screen().set_mode(13);
  game.keys().keyboard_install();
  game.battle.score = (scene & 4) != 0 ? 1000 : 0;
  game.battle.shots_hit = 7;
  game.battle.shots_fired = 12;
  game.battle.stage = 3;
  rig.tap_now(varko::scan::kEnter);  // ends the wait, or the name at once
  try {
    varko::show_score_table(game);
  } catch (const std::exception& error) {
    varko::fuzz::fault(std::string("the score table of a loaded file did not show: ") + error.what());
  }
  int rank = 0;
  for (int r = 1; r <= 10 && rank == 0; ++r)
    if (loaded.score[static_cast<std::size_t>(r)] < game.battle.score) rank = r;
  varko::HighScoreTable expected_after = loaded;
  if (game.battle.score > 0 && rank != 0) {
    for (int i = 9; i >= rank; --i) {
      const auto from = static_cast<std::size_t>(i), to = static_cast<std::size_t>(i + 1);
      expected_after.score[to] = loaded.score[from];
      expected_after.name[to] = loaded.name[from];
      expected_after.hits[to] = loaded.hits[from];
      expected_after.shots[to] = loaded.shots[from];
      expected_after.stage[to] = loaded.stage[from];
    }
    const auto at = static_cast<std::size_t>(rank);
    expected_after.score[at] = 1000;
    expected_after.name[at] = "";
    expected_after.hits[at] = 7;
    expected_after.shots[at] = 12;
    expected_after.stage[at] = 3;
  }
  FUZZ_CHECK(game.high_scores == expected_after);
  const auto after = read_bytes("VARKO.HI");
  FUZZ_CHECK(after.has_value() && whole_file(*after) && *after == varko::high_score_text(expected_after));
  return 0;
}

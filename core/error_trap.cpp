#include "core/error_trap.h"

#include <cstdio>
#include <string>

#include "core/high_score_file.h"
#include "core/quit.h"
#include "platform/run_error.h"

namespace varko {

void trap_step(Game& game, std::string_view what, StepRef step) {
  if (!game.counters.trap_armed) {
    step();
    return;
  }
  SharedCounters& counters = game.counters;
  bool rereading = false;  // resumed at the opening of "VARKO.HI" after the repair
  int tries = 0;
  for (;;) {
    try {
      if (rereading) {
        read_high_score_entries(game);
      } else {
        step();
      }
      return;
    } catch (const RunError& error) {
      if (counters.file_marker == "OPENVARKO") {
        // The high-score file is missing or unreadable: a fresh one, then read
        // it again. When even that cannot be written, play on with the empty
        // table in memory.
        if (!write_default_high_scores(game)) return;
        rereading = true;
        tries = 0;
        continue;
      }
      // Original: the trap runs the failed step again, as the game resumed
      // at the statement that failed; a few tries at most, not for ever.
      if (++tries >= kMaxStepTries) {
        // The same fault each time: running it again would never end.
        std::fprintf(stderr, "varko: giving up after %d tries: %s in %.*s\n", tries, error.what(),
                     static_cast<int>(what.size()), what.data());
        quit_game(game, 1);
      }
      counters.loop_index = 0;
      counters.decision = 0;
    }
  }
}

}  // namespace varko

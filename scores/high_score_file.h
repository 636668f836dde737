#pragma once
#include "shell/game.h"

namespace varko {

// Reads the ten entries of "VARKO.HI"; a missing or unreadable file raises a
// run-time error with file_marker set, for the error trap to repair.
void load_high_scores(Game& game);
// Ten empty entries, in memory and in the file.
void write_default_high_scores(Game& game);
// Writes the table as it stands.
void save_high_scores(Game& game);

}  // namespace varko

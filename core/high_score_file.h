#pragma once
#include <string>

#include "core/game.h"

namespace varko {

// Reads the ten entries of "VARKO.HI"; a missing or unreadable file raises a
// run-time error with file_marker set, for the error trap to repair.
void load_high_scores(Game& game);
// The reading itself, from the opening of the file on; file_marker is left
// as it is until the end, where it becomes empty. The trap resumes here after
// its repair.
void read_high_score_entries(Game& game);
// Ten empty entries, in memory and in the file. A file that was there but
// could not be read is kept beside it as "VARKO.HI.BAD" (or .BAD1, .BAD2...).
// False when the new file could not be written (said once on stderr); the
// table in memory is set all the same.
bool write_default_high_scores(Game& game);
// Writes the table as it stands. A file that cannot be written is said once
// on stderr; the table in memory stays as it is.
void save_high_scores(Game& game);

// The table a run starting now would play with, read without changing
// anything: the file's, or ten empty entries when it is missing or cannot be
// read (as the trap would make it).
HighScoreTable peek_high_scores(const Game& game);

// The file's bytes for a table: five lines per entry, each ended by CR LF.
std::string high_score_text(const HighScoreTable& table);
// Reads a table from the file's bytes; raises "Input past end of file" when
// they end before the 50th item.
HighScoreTable parse_high_scores(const std::string& text);

}  // namespace varko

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
// could not be read is kept beside it as "VARKO.HI.BAD" (or .BAD1, .BAD2...);
// when it cannot be set aside (no name free, a read-only file) it is left
// alone and the file is not written for the rest of the run. So is anything
// else under the name (a FIFO, a device, a folder, a socket, a link to none
// of these or to nothing): nothing is moved or made in its place. False when the
// new file was not written (said once on stderr); the table in memory is set
// all the same. Another game that mended the file meanwhile is taken at its
// word.
bool write_default_high_scores(Game& game);
// Writes the table, under an advisory lock on the file (another program that
// holds it past a few seconds leaves the table in memory until a later save): what is on disk is
// read again and this run's new entries are put into it, so that two games
// saving at once keep both. The file keeps its mode and owner; one whose
// mode forbids writing is not written. A save that fails is said on stderr;
// the table in memory then stands, and is not read again from the file,
// until a save succeeds.
void save_high_scores(Game& game);
// Removes what writes killed in the middle left behind in the folder of the
// user's files and in its replays and screenshots: the game's own
// temporaries only, regular files older than this run that no running game
// is writing; nothing in a replays or screenshots folder that is a link or
// lies on another file system or mount.
void remove_stale_temporaries(const GameFolders& folders);

// `on_disk` with the entries of `mine` put in that are not in `read_before`
// (the table as the run read it), each at the first rank with a smaller score.
HighScoreTable merge_new_entries(const HighScoreTable& on_disk, const HighScoreTable& read_before,
                                 const HighScoreTable& mine);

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

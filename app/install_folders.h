#pragma once
// Where the game's files are, for a program run from its build tree or
// installed. The game keeps its own file names; only the folders change.
#include <string>

#include "platform/game_folders.h"

namespace varko {

struct RunFolders {
  GameFolders folders;
  bool installed = false;  // found beside its installed data, not in a build tree
  bool portable = false;   // a portable.txt beside the program keeps everything there
};

// Installed means the program sits in bin/ of a tree that holds its
// share/varko/ folder: then the data come from share/varko/DATA and the
// user's files go to $XDG_DATA_HOME/varko (else ~/.local/share/varko), never
// to the current folder. Anywhere else, as in the build tree that the play
// command runs, both stay relative to the current folder. On Windows the
// data of an installed game are DATA\ beside the program and the user's
// files go to %APPDATA%\VARKO II\, unless a file portable.txt beside the
// program keeps them there too. $VARKO_DATA and then data_option (--data
// DIR) name the data folder in every case.
RunFolders find_run_folders(const std::string& data_option);

// Makes the user folder of an installed run (and any missing parent) with
// mode 0700, as the base directory rules ask. A folder that cannot be made
// is said on stderr, once; the game then keeps its files in memory (false,
// and the folders say so).
bool make_user_folder(RunFolders& run);

// What --paths prints: both folders, as absolute paths.
std::string folders_text(const RunFolders& run);

}  // namespace varko

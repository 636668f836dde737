#pragma once
// A run that brought its own score table (a replay) keeps the game's files
// here instead of on disk, so that it neither depends on the player's files
// nor changes them: VARKO.HI lives in memory and VARKO.CFG is not touched.
#include <string>

namespace varko {

struct FilesInMemory {
  bool active = false;
  std::string score_file;  // the bytes VARKO.HI would hold
};

}  // namespace varko

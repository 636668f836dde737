#pragma once
// Where the game's files live. The game names its files as the original did
// ("VARKO.HI", "DATA/RESOURCE.005"); these folders say where those names are
// looked up. Run from a build tree both stay relative to the current folder.
#include <string>

namespace varko {

struct GameFolders {
  std::string user = ".";     // what the game writes: VARKO.HI, VARKO.CFG, replays, screenshots
  std::string data = "DATA";  // the generated data files: RESOURCE.005, RESOURCE.006
};

}  // namespace varko

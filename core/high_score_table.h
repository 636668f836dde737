#pragma once
#include <array>
#include <string>

namespace varko {

// The ten best "Head vs CPU" games, ranks 1..10 (index 0 unused).
struct HighScoreTable {
  std::array<float, 11> score{};
  std::array<std::string, 11> name{};
  std::array<float, 11> hits{};
  std::array<float, 11> shots{};
  std::array<float, 11> stage{};
  bool operator==(const HighScoreTable&) const = default;
};

// What the run knows of "VARKO.HI" beside the table itself.
struct ScoreFileState {
  HighScoreTable on_disk;    // the table as the run last read or wrote it
  bool memory_only = false;  // a write failed: the table in memory stands until a save succeeds
  bool blocked = false;      // a damaged file could not be set aside: never written in this run
  bool warned = false;       // the trouble has been told
};

}  // namespace varko

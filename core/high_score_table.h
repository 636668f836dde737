#pragma once
#include <array>
#include <cstddef>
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

  // Puts an entry in at rank (1..10): the entries below move down one and
  // the last falls off the table.
  void insert(std::size_t rank, float score_, const std::string& name_, float hits_, float shots_, float stage_) {
    for (std::size_t r = 10; r > rank; --r) {
      score[r] = score[r - 1];
      name[r] = name[r - 1];
      hits[r] = hits[r - 1];
      shots[r] = shots[r - 1];
      stage[r] = stage[r - 1];
    }
    score[rank] = score_;
    name[rank] = name_;
    hits[rank] = hits_;
    shots[rank] = shots_;
    stage[rank] = stage_;
  }
};

// What the run knows of "VARKO.HI" beside the table itself.
struct ScoreFileState {
  HighScoreTable on_disk;    // the table as the run last read or wrote it
  bool memory_only = false;  // a write failed: the table in memory stands until a save succeeds
  bool blocked = false;      // a damaged file could not be set aside, or no file has the name: never written
  bool warned = false;       // the trouble has been told
  bool busy_told = false;    // another program's lock on the file has been told
  int lock_wait_ms = 3000;   // how long another program's lock is waited for
};

}  // namespace varko

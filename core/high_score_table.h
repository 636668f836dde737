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

}  // namespace varko

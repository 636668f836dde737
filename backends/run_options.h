#pragma once
// What a run asks of its backend: the command line's choices, parsed by app/.
#include <cstdint>
#include <optional>
#include <string>

namespace varko {

struct AppOptions {
  bool headless = false;
  std::string script;         // --script FILE (headless)
  std::optional<float> seed;  // --seed T: the time of day the game seeds from
  bool fullscreen = false;    // --fullscreen (window)
  int scale = 0;              // --scale N (window; 0 = fit the desktop)
  std::string record;         // --record FILE (window)
  std::string replay;         // --replay FILE (window)
  // Online play: --host [[ADDRESS:]PORT], --join HOST[:PORT], --watch HOST[:PORT].
  enum class Online { kNone, kHost, kJoin, kWatch } online = Online::kNone;
  std::string online_address;  // the host to join or watch; where to host ("" for all)
  uint16_t online_port = 27740;
};

}  // namespace varko

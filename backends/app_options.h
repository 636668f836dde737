#pragma once
// What a run asks of its backend: the command line's choices, parsed by app/.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/window_options.h"
#include "platform/game_folders.h"

namespace varko {

// --speed P and varko.ini's speed: a whole per cent of the game's pace.
constexpr int kSlowestSpeed = 25;
constexpr int kFullSpeed = 100;

// "50" or "50%" as the per cent it names, or 0 for anything else (a number
// out of range too).
inline int speed_percent(std::string text) {
  if (!text.empty() && text.back() == '%') text.pop_back();
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  const int percent = std::stoi(text);
  return percent >= kSlowestSpeed && percent <= kFullSpeed ? percent : 0;
}

struct AppOptions {
  bool headless = false;
  // --fullscreen, --display, --scale, --filter, --no-vsync, --grab, --calm:
  // as the window takes them.
  WindowOptions window;
  std::string script;         // --script FILE (headless)
  std::optional<float> seed;  // --seed T: the time of day the game seeds from
  std::string record;         // --record FILE
  std::string replay;         // --replay FILE|last (window): the viewer
  bool record_games = true;   // off with --no-record-games (window)
  bool shot_aspect = false;   // --shot-aspect: F12 also writes a 4:3 copy (window)
  std::string gif;            // --gif FILE (headless)
  double gif_from = 0;        // --from S
  double gif_to = -1;         // --to S; below 0: to the end
  int gif_scale = 1;          // --gif-scale N, 1 to 4
  std::string config;         // --config FILE: the key layout (window)
  bool rumble = true;         // --no-rumble turns the pads' shake off (window)
  bool key_test = false;      // --keytest: the key-rollover check (window)
  // Online play: --host [[ADDRESS:]PORT], --join HOST[:PORT], --watch HOST[:PORT].
  enum class Online { kNone, kHost, kJoin, kWatch } online = Online::kNone;
  std::string online_address;  // the host to join or watch; where to host ("" for all)
  uint16_t online_port = 27740;
  // Game codes: --host --code, --join CODE, --watch CODE meet through a
  // rendezvous service instead of an address.
  bool online_by_code = false;
  std::string online_code;            // the code to join or watch (upper case)
  std::string rendezvous;             // --rendezvous URL; else [online] of varko.ini
  std::vector<std::string> stun;      // --stun URL; else varko.ini's
  std::vector<std::string> turn;      // --turn URL; else varko.ini's
  bool online_address_given = false;  // --host had an address or port
  bool lockstep = false;              // --lockstep: two pilots online wait for each other's keys, as before rollback
  bool realtime = false;              // --realtime: a headless online side keeps the wall clock's pace
  int speed = 0;                      // --speed P, per cent of the game's pace (window, offline); 0: not given
  GameFolders folders;                // where the game's files are: app/ decides, the run uses them
  // VARKO_FORCE_REWIND=BACK,EVERY (tests and debugging): at every EVERY-th
  // poll of a battle the clock rewinds BACK polls, as a late key would.
  uint64_t forced_back = 0, forced_every = 0;  // every 0: none
};

}  // namespace varko

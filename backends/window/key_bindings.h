#pragma once
// The players' own keys: each action of the two pilots and of the menu bound
// to one or more physical keys, read from varko.ini. An action stands for one
// key of the original keyboard, so a bound key sends that key's scan code and
// the game, its recordings and its replays see nothing new.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/app_options.h"

namespace varko {

struct KeyAction {
  const char* section;  // pilot1, pilot2, menu
  const char* name;
  uint8_t code;  // the original key's set-1 scan code
  std::array<SDL_Scancode, 2> defaults;
};

constexpr std::size_t kActionCount = 16;
// In the order the file lists them.
const std::array<KeyAction, kActionCount>& key_actions();
// The action of a section and name (case does not matter).
std::optional<std::size_t> find_action(const std::string& section, const std::string& name);

constexpr int kDefaultDeadZone = 30;  // per cent of a stick's travel

class KeyLayout {
 public:
  // Today's keys.
  KeyLayout();

  const std::vector<SDL_Scancode>& keys(std::size_t action) const { return keys_[action]; }
  void set_keys(std::size_t action, std::vector<SDL_Scancode> keys);

  // The scan code a physical key sends: its action's, 0 for a key of no
  // action.
  uint8_t bound_code(int key) const;
  // True for the scan codes that belong to an action: the original key of a
  // rebound action no longer sends it.
  bool is_action_code(uint8_t code) const { return action_code_[code & 0x7F]; }
  // The action a physical key is bound to.
  std::optional<std::size_t> action_of(int key) const;

  int dead_zone = kDefaultDeadZone;
  // [window]: how the window plays, as --speed and --calm say it.
  int speed = kFullSpeed;  // per cent of the game's pace
  bool calm = false;       // flashes = reduced

 private:
  void rebuild();
  std::array<std::vector<SDL_Scancode>, kActionCount> keys_;
  std::array<uint8_t, SDL_NUM_SCANCODES> code_of_key_{};
  std::array<bool, 128> action_code_{};
};

struct LayoutReading {
  KeyLayout layout;
  // One line each, "file:line: what was wrong".
  std::vector<std::string> problems;
};

// The layout a file's text gives; what it leaves out keeps today's keys.
LayoutReading read_layout_text(const std::string& text, const std::string& file_name);
// Nothing when the file cannot be read, with the reason in `problem` (as
// game_file_problem_text gives it).
std::optional<LayoutReading> read_layout_file(const std::string& path, int& problem);

// The layout in the file's own syntax.
std::string layout_text(const KeyLayout& layout);

// Where varko.ini and gamecontrollerdb.txt live: $XDG_CONFIG_HOME/varko,
// else ~/.config/varko; empty when neither is set.
std::string config_folder();

// The layout a run uses: --config FILE, else varko.ini in the configuration
// folder, else today's keys. Problems go to stderr; false when a file named
// on the command line cannot be read.
bool load_layout(const std::string& config_option, KeyLayout& layout);

}  // namespace varko

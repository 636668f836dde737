#pragma once
// Program-wide settings of the shell: the fixed tables and tuning values of
// start-up, and what the menu chooses.
#include <array>
#include <cstdint>
#include <string>

namespace varko {

struct Tuning {
  std::array<std::string, 6> logo_glyph;   // 0 is empty; 1..5 spell VARKO
  std::array<std::string, 6> logo_eraser;  // 1..5, the same outlines in colour 0
  float shape_scale = 3;
  std::string plane_outline;
  std::string nose_prefix;
  // The copies the plane drawing works from: one pair for the player, one
  // for the opponents.
  std::string player_outline, player_nose;
  std::string opponent_outline, opponent_nose;
  float max_speed = 11;
  float cpu_idle_weight = 20;
  float cpu_turn_step = 10;
  float shot_speed = 1.5f;
  std::array<float, 4> hit_scale_x{};  // by plane mark 1..3
  std::array<float, 4> hit_scale_y{};
};

// The three modes of the menu, and none before the first menu.
enum class GameMode { kNone, kHeadVsCpu, kHeadVsHead, kHeadAndCpuVsHead };

struct MenuSettings {
  // Original: the mode is kept as the game kept it, a string: "ON" Head vs
  // CPU, "OFF" Head vs Head, "???" Head & CPU vs Head. Read it through mode().
  std::string game_mode;
  GameMode mode() const {
    if (game_mode == "ON") return GameMode::kHeadVsCpu;
    if (game_mode == "OFF") return GameMode::kHeadVsHead;
    if (game_mode == "???") return GameMode::kHeadAndCpuVsHead;
    return GameMode::kNone;
  }
  void set_mode(GameMode mode) {
    game_mode = mode == GameMode::kHeadVsCpu          ? "ON"
                : mode == GameMode::kHeadVsHead       ? "OFF"
                : mode == GameMode::kHeadAndCpuVsHead ? "???"
                                                      : "";
  }
  float menu_row = 1;
  float life_setting = 40;
  float guns_setting = 20;
  float solo_life = 25;
  float player_guns = 12;
};

// The counters the game's loops share, the trap's marker, and what the shell
// remembers for the whole run.
struct SharedCounters {
  float loop_index = 0;
  // Original: the effects' repetition of a hit and the player's blast over
  // the opponents both count with this one integer, as the game's loops
  // shared one; a loop that runs the other inside it goes on from where the
  // other left the count.
  int16_t shared_index = 0;
  float decision = 0;  // latest decision draw of the pilot and the star twinkle
  // Original: "OPENVARKO" while VARKO.HI is being read, and only then: the
  // error trap repairs the file on any failure that finds the marker set.
  std::string file_marker;

  bool trap_armed = false;        // from the first pass of the main loop on
  bool sound_kit_loaded = false;  // the driver load has been called: free it on the way out
  bool shutdown_done = false;     // the shutdown runs once per run
};

}  // namespace varko

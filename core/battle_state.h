#pragma once
// Everything a battle runs on. Tables count from 1; index 0 is never used.
#include <array>
#include <cstdint>
#include <string>

#include "core/plane_record.h"
#include "platform/table.h"

namespace varko {

// The most opponents the per-plane tables hold; also the last stage.
constexpr int kMaxStage = 50;
constexpr int kMaxExplosions = 200;
constexpr int kExplosionTableSize = 250;

struct BattleState {
  BattleState() {
    planes.redim(kMaxStage);
    planes_prev.redim(kMaxStage);
    streak_timer.redim(kMaxStage);
    streak_hits.redim(kMaxStage);
    laser_count.redim(kMaxStage * 10);
    explosion_x.redim(kExplosionTableSize);
    explosion_y.redim(kExplosionTableSize);
    explosion_colour.redim(kExplosionTableSize);
    explosion_radius.redim(kExplosionTableSize);
    gun_shots.redim(0);
    laser_shots.redim(0, 0);
  }

  Table<PlaneRecord> planes;
  Table<PlaneRecord> planes_prev;
  Table<float> streak_timer;
  Table<float> streak_hits;
  Table<float> laser_count;
  Table2<PlaneRecord> laser_shots;  // (plane, shot)
  Table<PlaneRecord> gun_shots;

  PlaneRecord player;
  PlaneRecord player_prev;

  // Original: every number of the battle is a single-precision real, as the
  // game kept them; sums and comparisons round as they did there.
  float stage = kMaxStage;  // start-up sizes the tables with 50; the menu sets 0
  float gun_count = 0;
  float player_streak_timer = 0;
  float player_streak_hits = 0;
  float score = 0;
  float shots_fired = 0;
  float shots_hit = 0;
  float battle_over = 0;
  float time_step = 2;
  float turn_step = 5;
  float hit_unit = 9;
  float frame_delay = 0;
  float life_total = 0;
  float flying_count = 0;

  // Explosions: live entries 1..explosion_count.
  float explosion_count = 0;
  Table<float> explosion_x;
  Table<float> explosion_y;
  Table<float> explosion_colour;
  Table<float> explosion_radius;

  // Set once the player's end sequence has run in this game, so that a later
  // call only redraws the bar.
  bool end_sequence_done = false;
  // From the game start to the next pass of the main loop: online, the other
  // pilot's keys count only then, never on the title or the menu.
  bool in_game = false;

  // The macro texts of the plane being drawn, written in place drawing after
  // drawing; longer texts than these go the long way, as strings.
  struct PlaneTexts {
    std::array<char, 32> move;
    std::array<char, 256> shape;
  } texts;
};

}  // namespace varko

#pragma once
// The whole program state in one object, grouped by subsystem. A test builds
// a Game on a headless platform, sets a field, runs one routine and looks at
// the screen, the key table or the recorded sound calls.
#include "core/battle_state.h"
#include "core/files_in_memory.h"
#include "core/game_events.h"
#include "core/high_score_table.h"
#include "core/shell_state.h"
#include "core/snapshot.h"
#include "platform/platform.h"
#include "platform/sound_effects.h"

namespace varko {

struct Game {
  explicit Game(Platform& platform_) : platform(platform_) {}

  Platform& platform;
  Tuning tuning;
  MenuSettings menu;
  SharedCounters counters;
  SoundState sound;
  BattleState battle;
  HighScoreTable high_scores;
  ScoreFileState score_file;
  FilesInMemory memory_files;
  GameEvents* events = nullptr;  // the backend's, if it listens
  // A replay's run again (a seek): what start-up finds missing, the first
  // run has said.
  bool quiet_start_up = false;
  // The snapshots of the battle frames, made by the first game on a clock
  // that may rewind.
  std::unique_ptr<SnapshotRing> snapshots;

  // Short names for what almost every routine uses.
  Screen& screen() { return platform.screen; }
  KeyboardState& keys() { return platform.keys; }
  Random& rng() { return platform.rng; }
  SoundKit& kit() { return platform.sound; }
  void elapse(double seconds) { platform.clock.elapse(seconds); }

  // Plays a named effect through the game's sound state.
  void play_effect(SoundEffect effect, float count) {
    varko::play_effect(sound, platform.sound, platform.rng, counters.shared_index, effect, count);
  }
};

}  // namespace varko

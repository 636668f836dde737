#pragma once
// Rollback: the whole game as it stands at a battle frame's poll, and a ring
// of such snapshots prepared once, so that saving one each frame allocates
// nothing. What is left out needs no going back: the tuning values and the
// tables of start-up never change in a battle, the macro traces draw the same
// pixels whatever came before, and the screen's change counters only ever
// go forward.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/battle_state.h"
#include "core/high_score_table.h"
#include "core/shell_state.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/sound_effects.h"

namespace varko {

struct Game;

struct GameSnapshot {
  ScreenState screen;
  KeyTableState keys;
  uint32_t random_state = 0;
  MenuSettings menu;
  SharedCounters counters;
  SoundState sound;
  BattleState battle;
  HighScoreTable high_scores;
  ScoreFileState score_file;
};

void save_snapshot(const Game& game, GameSnapshot& snapshot);
void restore_snapshot(Game& game, const GameSnapshot& snapshot);
// The bytes a snapshot of the game as it stands holds, tables included.
std::size_t snapshot_bytes(const Game& game);

class SnapshotRing {
 public:
  // Enough for the furthest a side may run ahead of the other's keys at
  // 70 frames a second, and as many again.
  static constexpr std::size_t kSlots = 32;

  SnapshotRing();

  // At a battle frame's poll, just before it: into the next slot, the
  // clock's part beside it.
  void save(Game& game);
  // Puts back the snapshot of `slot` and the clock's part of it; the next
  // save goes in after it.
  void restore(Game& game, std::size_t slot);

  // Rewinds made and battle frames played again, for the online figures.
  uint64_t restores() const { return restores_; }
  uint64_t frames_replayed() const { return frames_replayed_; }

  // For the test that proves the rewinds can fail: the random generator's
  // state is not put back.
  void leave_out_random(bool leave_out) { leave_out_random_ = leave_out; }

 private:
  std::vector<std::unique_ptr<GameSnapshot>> slots_;
  std::size_t next_ = 0;
  uint64_t restores_ = 0;
  uint64_t frames_replayed_ = 0;
  bool leave_out_random_ = false;
};

}  // namespace varko

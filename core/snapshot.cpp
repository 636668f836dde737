/*
 * Copies the changing part of a game into a snapshot and back, member by member: a member added to
 * one direction must be added to the other. The ring stores these copies in reused slots. The
 * clock keeps its own part under the same slot number, so both halves of a frame are saved and put
 * back together.
 */
#include "core/snapshot.h"

#include "core/game.h"

namespace varko {

void save_snapshot(const Game& game, GameSnapshot& snapshot) {
  game.platform.screen.save_state(snapshot.screen);
  game.platform.keys.save_state(snapshot.keys);
  snapshot.random_state = game.platform.rng.state();
  snapshot.menu = game.menu;
  snapshot.counters = game.counters;
  snapshot.sound = game.sound;
  // Copied into tables of the same sizes, a frame's battle reuses the room
  // the last one left.
  snapshot.battle = game.battle;
  snapshot.high_scores = game.high_scores;
  snapshot.score_file = game.score_file;
}

void restore_snapshot(Game& game, const GameSnapshot& snapshot) {
  game.platform.screen.restore_state(snapshot.screen);
  game.platform.keys.restore_state(snapshot.keys);
  game.platform.rng.set_state(snapshot.random_state);
  game.menu = snapshot.menu;
  game.counters = snapshot.counters;
  game.sound = snapshot.sound;
  game.battle = snapshot.battle;
  // Only memory goes back: "VARKO.HI" itself is not touched here.
  game.high_scores = snapshot.high_scores;
  game.score_file = snapshot.score_file;
}

std::size_t snapshot_bytes(const Game& game) {
  const BattleState& b = game.battle;
  // Tables count from 0 to their upper index, so an upper of 10 means 11 elements.
  const auto table = [](int upper, std::size_t each) { return static_cast<std::size_t>(upper + 1) * each; };
  std::size_t bytes = sizeof(GameSnapshot);
  bytes += table(b.planes.upper(), sizeof(PlaneRecord)) * 2;
  bytes += table(b.streak_timer.upper(), sizeof(float)) * 2;
  bytes += table(b.laser_count.upper(), sizeof(float));
  bytes += static_cast<std::size_t>(b.laser_shots.upper1() + 1) * static_cast<std::size_t>(b.laser_shots.upper2() + 1) *
           sizeof(PlaneRecord);
  bytes += table(b.gun_shots.upper(), sizeof(PlaneRecord));
  bytes += table(b.explosion_x.upper(), sizeof(float)) * 4;
  return bytes;
}

SnapshotRing::SnapshotRing() {
  slots_.reserve(kSlots);
  for (std::size_t k = 0; k < kSlots; ++k) slots_.push_back(std::make_unique<GameSnapshot>());
}

void SnapshotRing::save(Game& game) {
  const std::size_t slot = next_;
  next_ = (next_ + 1) % kSlots;
  if (game.platform.clock.rerunning()) ++frames_replayed_;
  save_snapshot(game, *slots_[slot]);
  game.platform.clock.save_point(slot);
}

// The slot must be below kSlots and already saved; an unused one holds only default values.
void SnapshotRing::restore(Game& game, std::size_t slot) {
  // Read before the restore, which overwrites it.
  const uint32_t random_state = game.platform.rng.state();
  restore_snapshot(game, *slots_[slot]);
  if (leave_out_random_) game.platform.rng.set_state(random_state);
  game.platform.clock.restore_point(slot);
  // After slot 31 this gives 0; the restored slot itself stays intact for another rewind.
  next_ = (slot + 1) % kSlots;
  ++restores_;
}

}  // namespace varko

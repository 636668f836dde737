// What a rollback costs, at the first stage and at the last with every plane
// flying and every laser table full: saving the snapshot at a frame's poll,
// putting it back, and putting back the one eight frames ago and playing
// those frames again (the furthest a side runs ahead at 35 frames a second).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "battle/stage.h"
#include "core/snapshot.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

struct BusyBattle {
  explicit BusyBattle(int stage) {
    rig.clock.set_end_time(std::nullopt);
    rig.game.menu.guns_setting = 20;
    rig.start_stage(stage);
    auto& b = rig.game.battle;
    // Nobody can win, and the laser tables stay full.
    b.player.life = 30000;
    for (int i = 1; i <= stage; ++i) {
      b.planes(i).life = 30000;
      for (int k = 1; k <= 20; ++k)
        b.laser_shots(i, k) = PlaneRecord{0, 10.0f + 5 * k + i, 20.0f + 2 * i, 0, 0, 0, 0, 0, 0};
      b.laser_count(i) = 20;
    }
    rig.game.counters.trap_armed = true;
    rig.clock.set_rollback(true);
    rig.game.snapshots = std::make_unique<SnapshotRing>();
  }
  testing::BattleRig rig;
};

void save(benchmark::State& state, int stage) {
  BusyBattle battle(stage);
  Game& game = battle.rig.game;
  for (auto _ : state) game.snapshots->save(game);
  state.counters["bytes"] = static_cast<double>(snapshot_bytes(game));
}

void restore(benchmark::State& state, int stage) {
  BusyBattle battle(stage);
  Game& game = battle.rig.game;
  game.snapshots->save(game);
  for (auto _ : state) game.snapshots->restore(game, 0);
}

void rewind_eight(benchmark::State& state, int stage) {
  BusyBattle battle(stage);
  Game& game = battle.rig.game;
  for (int k = 0; k < 9; ++k) run_frame(game);  // points in slots 0 to 8
  for (auto _ : state) {
    game.snapshots->restore(game, 0);
    frame_from_poll(game);
    for (int k = 1; k < 8; ++k) run_frame(game);
    battle.rig.sound.calls.clear();
  }
}

void BM_SnapshotSaveStage1(benchmark::State& state) { save(state, 1); }
void BM_SnapshotSaveStage50(benchmark::State& state) { save(state, 50); }
void BM_SnapshotRestoreStage1(benchmark::State& state) { restore(state, 1); }
void BM_SnapshotRestoreStage50(benchmark::State& state) { restore(state, 50); }
void BM_RewindEightFramesStage1(benchmark::State& state) { rewind_eight(state, 1); }
void BM_RewindEightFramesStage50(benchmark::State& state) { rewind_eight(state, 50); }

BENCHMARK(BM_SnapshotSaveStage1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotSaveStage50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotRestoreStage1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapshotRestoreStage50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewindEightFramesStage1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RewindEightFramesStage50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varko

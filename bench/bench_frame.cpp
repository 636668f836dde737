// One whole battle frame, headless, at the first stage and at the last with
// every plane flying and every laser table full.
#include <benchmark/benchmark.h>

#include <optional>

#include "battle/stage.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

void run_frames(benchmark::State& state, int stage) {
  testing::BattleRig rig;
  rig.host.set_end_time(std::nullopt);
  rig.game.menu.guns_setting = 20;
  rig.start_stage(stage);
  auto& b = rig.game.battle;
  // Nobody can win: lives too long to use up, and no key is ever pressed.
  b.player.life = 30000;
  for (int i = 1; i <= stage; ++i) {
    b.planes(i).life = 30000;
    // Lasers standing still in a band clear of the player, so the tables
    // stay full and the pilots never fire again.
    for (int k = 1; k <= 20; ++k) {
      b.laser_shots(i, k) = PlaneRecord{0, 10.0f + 5 * k + i, 20.0f + 2 * i, 0, 0, 0, 0, 0, 0};
    }
    b.laser_count(i) = 20;
  }
  rig.game.counters.trap_armed = true;  // as in play: every step under the trap
  for (auto _ : state) {
    run_frame(rig.game);
    rig.sound.calls.clear();
  }
  state.counters["flying"] = b.flying_count;
}

void BM_FrameStage1(benchmark::State& state) { run_frames(state, 1); }
void BM_FrameStage50(benchmark::State& state) { run_frames(state, 50); }

BENCHMARK(BM_FrameStage1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStage50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varko

// Headless play against the clock: a stage-5 game of Head vs CPU, the
// player turning and firing from where the stage puts it, as fast as the machine runs it. The
// counter "times_real_time" is how many seconds of play pass in one second of
// the machine's time. With full tables, every pilot's lasers stand in a band
// clear of the player's course, so the tables stay full all the way; without,
// the lasers fly and the pilots fire as they please.
#include <benchmark/benchmark.h>

#include "battle/stage.h"
#include "platform/keyboard.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

void play_stage5(benchmark::State& state, bool full_tables) {
  testing::BattleRig rig;
  rig.clock.set_end_time(std::nullopt);
  rig.game.menu.guns_setting = 19;  // the most the menu gives
  rig.game.sound.sound_on = 1;
  rig.start_stage(5);
  auto& b = rig.game.battle;
  // Nobody wins, so the stage goes on.
  b.player.life = 30000;
  for (int i = 1; i <= 5; ++i) {
    b.planes(i).life = 30000;
    if (!full_tables) continue;
    const int guns = static_cast<int>(rig.game.menu.guns_setting);
    for (int k = 1; k <= guns; ++k)
      b.laser_shots(i, k) = PlaneRecord{0, 10.0f + 5 * k + i, 20.0f + 2 * i, 0, 0, 0, 0, 0, 0};
    b.laser_count(i) = static_cast<float>(guns);
  }
  rig.game.counters.trap_armed = true;
  rig.press(scan::kEnd);
  double lasers = 0;
  long frames = 0;
  const double start = rig.clock.now();
  for (auto _ : state) {
    // Turn now and then, so that the gun sweeps the field.
    if (frames % 90 == 0) rig.press(scan::kLeft);
    if (frames % 90 == 30) rig.release(scan::kLeft);
    run_frame(rig.game);
    rig.sound.calls.clear();
    for (int i = 1; i <= 5; ++i) lasers += b.laser_count(i);
    ++frames;
  }
  state.counters["times_real_time"] = benchmark::Counter(rig.clock.now() - start, benchmark::Counter::kIsRate);
  state.counters["lasers_per_frame"] = frames > 0 ? lasers / static_cast<double>(frames) : 0;
}
void BM_PlayStage5FullTables(benchmark::State& state) { play_stage5(state, true); }
void BM_PlayStage5(benchmark::State& state) { play_stage5(state, false); }
BENCHMARK(BM_PlayStage5FullTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayStage5)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varko

// Seeking in a replay runs the game again from its start at the headless
// pace: the worst seek of a ten-minute recording is one run to its end.
#include <benchmark/benchmark.h>

#include <string>

#include "backends/timeline/replay_player.h"
#include "backends/timeline/script.h"
#include "platform/sound_kit.h"

namespace varko {
namespace {

// Ten minutes of games of Head vs CPU: turning, thrusting and firing, and
// Enter for the screens between them.
std::string ten_minutes() {
  std::string text =
      "seed 43200\nscore 1 5000 40 80 4 ACE\n"
      "wait 1500\ntap enter\nwait 1000\ntap enter\nwait 2500\ntap enter\n";
  double t = 5;
  for (int k = 0; t < 600; ++k) {
    text += "press up\npress end\nwait 700\nrelease up\n";
    text += k % 3 ? "press left\nwait 300\nrelease left\n" : "press right\nwait 300\nrelease right\n";
    text += "release end\ntap enter\nwait 500\n";
    t += 1.5;
  }
  return text;
}

void BM_SeekToTheLastSecondOfTenMinutes(benchmark::State& state) {
  const Script script = parse_script_text(ten_minutes(), "ten minutes");
  RecordingSoundKit sound;
  for (auto _ : state) {
    ReplayPlayer player(script, sound);
    int stops = 0;
    player.on_step = [&] {
      if (stops++ == 0) {
        player.seek(player.end() - 1);
      } else {
        player.quit();
      }
    };
    player.play();
    benchmark::DoNotOptimize(player.now());
    sound.calls.clear();
  }
  state.counters["recording_s"] = script.end_time;
}
BENCHMARK(BM_SeekToTheLastSecondOfTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varko

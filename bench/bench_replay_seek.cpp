// Seeking in a replay, as the viewer does it: the recording read through
// once for its keyframes, then each seek a run from the keyframe before its
// target (or on from where it stands) up to the step it shows. Each kind of
// seek is timed at places all over a ten-minute recording, from the call to
// the step shown; the counters are milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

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

const Script& recording() {
  static const Script script = parse_script_text(ten_minutes(), "ten minutes");
  return script;
}

// A sound kit that plays nothing and keeps nothing.
class QuietKit : public SoundKit {
 public:
  int sound_driver_load(const std::string&, int32_t, int16_t, int16_t, int16_t, int16_t, int16_t) override { return 0; }
  int sound_ems_present() override { return 0; }
  void music_module_load(int, int32_t, int16_t& flag, ModuleHeader&) override { flag = 0; }
  int32_t sound_output_start(int16_t, int16_t) override { return 0; }
  void music_start() override {}
  uint8_t music_control(int16_t) override { return 0; }
  void sample_play(int16_t, int16_t, int32_t, int16_t, int16_t) override {}
  void music_stop() override {}
  void sound_output_stop() override {}
  void music_module_free() override {}
  void sound_driver_free() override {}
  bool audible() const override { return false; }
};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(benchmark::State& state, std::vector<double> times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["max_ms"] = times.back();
  state.counters["seeks"] = static_cast<double>(times.size());
}

// Each seek is made at steps every 20 s over the recording.
using Seek = std::function<void(ReplayPlayer&)>;

void time_seeks(benchmark::State& state, const Seek& seek) {
  std::vector<double> times;
  for (auto _ : state) {
    QuietKit sound;
    ReplayPlayer player(recording(), sound);
    player.read_ahead();
    std::vector<double> places;
    for (double t = 20; t < player.end() - 20; t += 20) places.push_back(t);
    std::size_t next = 0;
    bool going = false, sought = false;
    Clock::time_point began;
    player.on_step = [&] {
      if (sought) {
        times.push_back(ms_since(began));
        sought = false;
        ++next;
      }
      if (next == places.size()) return player.quit();
      if (!going) {
        going = true;
        return player.seek(places[next]);  // to the place, untimed
      }
      going = false;
      sought = true;
      began = Clock::now();
      seek(player);
    };
    player.play();
    state.counters["keyframes"] = static_cast<double>(player.keyframes());
    state.counters["keyframe_MB"] = static_cast<double>(player.keyframe_bytes()) / 1e6;
    state.counters["spacing_s"] = player.keyframe_spacing();
  }
  report(state, times);
}

void BM_SeekBack5(benchmark::State& state) {
  time_seeks(state, [](ReplayPlayer& p) { p.seek(p.now() - 5); });
}
void BM_SeekOn5(benchmark::State& state) {
  time_seeks(state, [](ReplayPlayer& p) { p.seek(p.now() + 5); });
}
void BM_SeekBack30(benchmark::State& state) {
  time_seeks(state, [](ReplayPlayer& p) { p.seek(p.now() - 30); });
}
void BM_SeekOn30(benchmark::State& state) {
  time_seeks(state, [](ReplayPlayer& p) { p.seek(p.now() + 30); });
}
void BM_SeekEnd(benchmark::State& state) {
  time_seeks(state, [](ReplayPlayer& p) { p.seek(p.end() - 1); });
}
void BM_SeekHome(benchmark::State& state) {
  time_seeks(state, [](ReplayPlayer& p) { p.seek(p.start()); });
}
void BM_StepBack(benchmark::State& state) {
  time_seeks(state, [](ReplayPlayer& p) { p.step_back(); });
}
void BM_StepOn(benchmark::State& state) {
  time_seeks(state, [](ReplayPlayer& p) { p.step_forward(); });
}
BENCHMARK(BM_SeekBack5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SeekOn5)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SeekBack30)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SeekOn30)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SeekEnd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SeekHome)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepBack)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StepOn)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the viewer pays once before its first picture: the recording read
// through.
void BM_ReadAheadTenMinutes(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    QuietKit sound;
    ReplayPlayer player(recording(), sound);
    player.read_ahead();
    const Clock::time_point began = Clock::now();
    player.on_step = [&] {
      times.push_back(ms_since(began));
      player.quit();
    };
    player.play();
  }
  report(state, times);
  state.counters["recording_s"] = recording().end_time;
}
BENCHMARK(BM_ReadAheadTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(5);

// Without keyframes every seek back is a run from the start: the worst is
// one to the end.
void BM_SeekToTheEndWithoutKeyframes(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    QuietKit sound;
    ReplayPlayer player(recording(), sound);
    player.keep_keyframes(false);
    int stops = 0;
    Clock::time_point began;
    player.on_step = [&] {
      if (stops++ == 0) {
        began = Clock::now();
        player.seek(player.end() - 1);
      } else {
        times.push_back(ms_since(began));
        player.quit();
      }
    };
    player.play();
  }
  report(state, times);
}
BENCHMARK(BM_SeekToTheEndWithoutKeyframes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace varko

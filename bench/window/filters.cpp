// The CRT look's cost beside the sharp filter's, side by side: the screens
// of a battle, each scaled by both into windows of one size on the
// software renderer (the costliest, where the processor does all), one
// after the other in every pass, so that a busy machine weighs on both
// alike. Its goal: crt within 1.3 times sharp.
//   build/bench/window/varko_bench_filters [--benchmark_filter=...]
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backends/timeline/game_machine.h"
#include "backends/timeline/script.h"
#include "backends/timeline/script_run.h"
#include "backends/window/picture_scaler.h"
#include "platform/sound_kit.h"
#include "shell/start_up.h"

namespace varko {
namespace {

struct Shown {
  std::array<uint8_t, kScreenWidth * kScreenHeight> pixels;
  Palette palette;
};

// A battle of Head vs CPU, turning and firing, every frame of it.
const std::vector<Shown>& battle_screens() {
  static const std::vector<Shown> screens = [] {
    std::string text =
        "seed 43200\nscore 1 5000 40 80 4 ACE\n"
        "wait 1500\ntap enter\nwait 1000\ntap enter\nwait 2500\ntap enter\npress up\npress end\n";
    for (int k = 0; k < 8; ++k) text += k % 2 ? "press left\nwait 400\nrelease left\n" : "wait 600\n";
    Script script = parse_script_text(text, "battle");
    auto machine = std::make_unique<GameMachine<RecordingSoundKit>>();
    std::vector<Shown> seen;
    for (double t = 5.2; t < script.end_time; t += 1.0 / 35)
      machine->clock.add_event({t, TimedEvent::Kind::kScreenshot, 0, "frame"});
    for (auto& event : script.events) machine->clock.add_event(std::move(event));
    machine->clock.set_end_time(script.end_time);
    machine->clock.set_seed(*script.seed);
    use_script_scores(machine->game, script);
    machine->clock.set_screenshot_handler([&](const std::string&) {
      seen.push_back({machine->platform.screen.pixels(), machine->platform.screen.palette()});
    });
    run_program(machine->game);
    return seen;
  }();
  return screens;
}

struct Output {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  PictureScaler scaler;
  Output(int w, int h, bool crt) {
    window = SDL_CreateWindow("bench", 0, 0, w, h, 0);
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    scaler.set_scanlines(crt);
  }
  ~Output() {
    scaler.release();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
  }
  double present(const Shown& screen) {
    const auto start = std::chrono::steady_clock::now();
    SDL_RenderClear(renderer);
    scaler.draw(renderer, screen.pixels, screen.palette);
    SDL_RenderPresent(renderer);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_CrtBesideSharp(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  const std::vector<Shown>& screens = battle_screens();
  {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Output sharp(w, h, false), crt(w, h, true);
    double sharp_time = 0, crt_time = 0;
    std::size_t at = 0;
    for (auto _ : state) {
      const Shown& screen = screens[at++ % screens.size()];
      sharp_time += sharp.present(screen);
      crt_time += crt.present(screen);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["sharp_us"] = sharp_time / frames * 1e6;
    state.counters["crt_us"] = crt_time / frames * 1e6;
    state.counters["crt_over_sharp"] = crt_time / sharp_time;
    state.counters["frames"] = static_cast<double>(screens.size());
  }
  SDL_Quit();
}
// --scale 3 and 4, and fullscreen at 1080 rows.
BENCHMARK(BM_CrtBesideSharp)->Args({960, 720})->Args({1280, 960})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varko

BENCHMARK_MAIN();

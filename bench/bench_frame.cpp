// One whole battle frame, headless, at the first stage and at the last with
// every plane flying and every laser table full; and the least work such a
// frame has to do, written straight into a bare screen, as the mark the
// frame is held to.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "battle/stage.h"
#include "bench/plane_segments.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

void run_frames(benchmark::State& state, int stage) {
  testing::BattleRig rig;
  rig.clock.set_end_time(std::nullopt);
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

using Pixels = std::array<uint8_t, kScreenWidth * kScreenHeight>;

// The digital line with both ends on the screen and nothing else to it.
void bare_line(Pixels& pixels, const bench::Segment& s, uint8_t colour) {
  const int dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  const int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const bool x_major = adx >= ady;
  const int major = x_major ? adx : ady, minor = x_major ? ady : adx;
  const int step_x = dx < 0 ? -1 : 1, step_y = dy < 0 ? -kScreenWidth : kScreenWidth;
  const int major_stride = x_major ? step_x : step_y, minor_stride = x_major ? step_y : step_x;
  int at = s.y1 * kScreenWidth + s.x1, rest = major;
  for (int i = 0; i <= major; ++i) {
    pixels[static_cast<std::size_t>(at)] = colour;
    at += major_stride;
    rest += 2 * minor;
    if (rest >= 2 * major) {
      rest -= 2 * major;
      at += minor_stride;
    }
  }
}

// Stage 50's frame as bare work: 51 planes erased and drawn again (some 1430
// lines of about six pixels), 1000 lasers erased and drawn again (2000 rings
// of four pixels) and 50 life bars of two rows, each blanked and drawn again
// (200 runs of 200 to 320 pixels).
void BM_FrameLimit(benchmark::State& state) {
  auto pixels = std::make_unique<Pixels>();
  pixels->fill(0);
  std::vector<std::vector<bench::Segment>> planes;
  for (int i = 0; i <= kMaxStage; ++i)
    planes.push_back(bench::plane_segments(20 + (i * 37) % 280, 20 + (i * 23) % 160, (i * 53) % 361));
  std::vector<int> lasers;
  for (int i = 1; i <= kMaxStage; ++i)
    for (int k = 1; k <= 20; ++k) lasers.push_back((20 + 2 * i) * kScreenWidth + 10 + 5 * k + i);
  const std::array<int, 4> ring = {-kScreenWidth, -1, 1, kScreenWidth};
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (std::size_t i = 0; i < planes.size(); ++i) {
      for (const auto& s : planes[i]) bare_line(*pixels, s, 0);
      for (const auto& s : planes[i]) bare_line(*pixels, s, s.nose ? 0 : static_cast<uint8_t>(i + 32));
      lines += 2 * planes[i].size();
    }
    for (std::size_t n = 0; n < lasers.size(); ++n) {
      for (int offset : ring) (*pixels)[static_cast<std::size_t>(lasers[n] + offset)] = 0;
      for (int offset : ring)
        (*pixels)[static_cast<std::size_t>(lasers[n] + offset)] = static_cast<uint8_t>(33 + n / 20);
    }
    for (int i = 1; i <= kMaxStage; ++i) {
      for (int row = 3 * i - 3; row <= 3 * i - 2; ++row) {
        uint8_t* at = pixels->data() + row * kScreenWidth;
        std::memset(at, 0, 201);
        std::memset(at, 32 + i, kScreenWidth);
      }
    }
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(pixels->data());
  state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_FrameLimit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varko

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/screen.h"

namespace {

// The explosion of a stage: a disc drawn and filled, then wiped by a black
// fill from its centre.
void BM_FloodFillDisc(benchmark::State& state) {
  auto screen = std::make_unique<varko::Screen>();
  screen->set_mode(13);
  for (auto _ : state) {
    screen->draw_circle(160, 100, 20, 255);
    screen->flood_fill(160, 100, 255);
    screen->flood_fill(160, 100, 0);
    benchmark::DoNotOptimize(screen->pixels().data());
  }
}
BENCHMARK(BM_FloodFillDisc);

// A plane is some 26 short lines a frame.
void BM_DrawLine(benchmark::State& state) {
  auto screen = std::make_unique<varko::Screen>();
  screen->set_mode(13);
  float x = 0;
  for (auto _ : state) {
    screen->draw_line(100 + x, 90, 112 - x, 102, 7);
    x = x < 10 ? x + 1 : 0;
    benchmark::DoNotOptimize(screen->pixels().data());
  }
}
BENCHMARK(BM_DrawLine);

void BM_PrintText(benchmark::State& state) {
  auto screen = std::make_unique<varko::Screen>();
  screen->set_mode(13);
  for (auto _ : state) {
    screen->locate(23, 1);
    screen->print_text("12345", false);
    benchmark::DoNotOptimize(screen->pixels().data());
  }
}
BENCHMARK(BM_PrintText);

}  // namespace

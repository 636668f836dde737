// One plane erased and redrawn as the battle does it: four macro texts
// (move, shape in colour 0, move, shape in colour), against the same segments
// drawn straight with draw_line.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/plane_segments.h"
#include "platform/screen.h"

namespace {

using varko::Screen;
using varko::bench::Segment;
using varko::bench::shape_text;

void BM_PlaneByMacro(benchmark::State& state) {
  Screen screen;
  screen.set_mode(13);
  const std::string move = "bm123,45";
  const std::string erase = shape_text(37, 0);
  const std::string draw = shape_text(37, 35);
  for (auto _ : state) {
    screen.draw_macro(move);
    screen.draw_macro(erase);
    screen.draw_macro(move);
    screen.draw_macro(draw);
  }
  benchmark::DoNotOptimize(screen.pixels().data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaneByMacro);

void draw_by_lines(Screen& screen, const std::vector<Segment>& segments) {
  for (const Segment& s : segments)
    screen.draw_line(static_cast<float>(s.x1), static_cast<float>(s.y1), static_cast<float>(s.x2),
                     static_cast<float>(s.y2), 0);
  for (const Segment& s : segments)
    screen.draw_line(static_cast<float>(s.x1), static_cast<float>(s.y1), static_cast<float>(s.x2),
                     static_cast<float>(s.y2), s.nose ? 0 : 35);
}

void BM_PlaneByLines(benchmark::State& state) {
  Screen screen;
  screen.set_mode(13);
  // The segments the texts above draw, taken from the interpreter once.
  const std::vector<Segment> segments = varko::bench::plane_segments(123, 45, 37);
  // Both ways must give the same picture, or the comparison means nothing.
  Screen by_macro;
  by_macro.set_mode(13);
  by_macro.draw_macro("bm123,45");
  by_macro.draw_macro(shape_text(37, 35));
  draw_by_lines(screen, segments);
  if (screen.pixels() != by_macro.pixels()) state.SkipWithError("the segments differ from the macro picture");
  for (auto _ : state) draw_by_lines(screen, segments);
  benchmark::DoNotOptimize(screen.pixels().data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaneByLines);

}  // namespace

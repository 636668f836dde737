// One plane erased and redrawn as the battle does it: four macro texts
// (move, shape in colour 0, move, shape in colour), against the same segments
// drawn straight with draw_line.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace {

using varko::Screen;

const std::string kOutline =
    "NM+2,+11 M -2,+11 M -2,0 M +0,+6 M -7,-3 M +0,+3 M +10,+9 M+1,+0 M+10,-9 M-0,-3 M-7,+3 M +0,-6 M -2,0";

std::string shape_text(int heading, int colour) {
  return "S3TA" + std::to_string(360 - heading) + "C0 U17" + "C" + std::to_string(colour) + kOutline;
}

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

// The segments the texts above draw, taken from the interpreter once.
struct Segment {
  float x1, y1, x2, y2;
  bool nose;  // drawn in colour 0 even in the coloured picture
};

std::vector<Segment> plane_segments() {
  Screen screen;
  screen.set_mode(13);
  screen.draw_macro("bm123,45");
  // Each piece draws one line from the pen.
  const std::array<const char*, 14> pieces = {"S3TA323C0 U17", "NM+2,+11", "M -2,+11", "M -2,0", "M +0,+6",
                                              "M -7,-3",       "M +0,+3",  "M +10,+9", "M+1,+0", "M+10,-9",
                                              "M-0,-3",        "M-7,+3",   "M +0,-6",  "M -2,0"};
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const varko::Pen before = screen.pen();
    varko::Pen after;
    if (i == 1) {
      // NM leaves the pen: find its end on a copy.
      Screen copy = screen;
      copy.draw_macro(pieces[i] + 1);
      after = copy.pen();
    }
    screen.draw_macro(pieces[i]);
    if (i != 1) after = screen.pen();
    segments.push_back({static_cast<float>(before.x), static_cast<float>(before.y), static_cast<float>(after.x),
                        static_cast<float>(after.y), i == 0});
  }
  return segments;
}

void draw_by_lines(Screen& screen, const std::vector<Segment>& segments) {
  for (const Segment& s : segments) screen.draw_line(s.x1, s.y1, s.x2, s.y2, 0);
  for (const Segment& s : segments) screen.draw_line(s.x1, s.y1, s.x2, s.y2, s.nose ? 0 : 35);
}

void BM_PlaneByLines(benchmark::State& state) {
  Screen screen;
  screen.set_mode(13);
  const std::vector<Segment> segments = plane_segments();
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

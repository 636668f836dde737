#pragma once
// The lines of one plane picture, taken from the macro interpreter: the
// battle's shape text read piece by piece, the pen noted around each piece.
#include <array>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace varko::bench {

inline const std::string kOutline =
    "NM+2,+11 M -2,+11 M -2,0 M +0,+6 M -7,-3 M +0,+3 M +10,+9 M+1,+0 M+10,-9 M-0,-3 M-7,+3 M +0,-6 M -2,0";

inline std::string shape_text(int heading, int colour) {
  return "S3TA" + std::to_string(360 - heading) + "C0 U17" + "C" + std::to_string(colour) + kOutline;
}

struct Segment {
  int x1, y1, x2, y2;
  bool nose;  // drawn in colour 0 even in the coloured picture
};

inline std::vector<Segment> plane_segments(int x, int y, int heading) {
  Screen screen;
  screen.set_mode(13);
  screen.draw_macro("bm" + std::to_string(x) + "," + std::to_string(y));
  // Each piece draws one line from the pen.
  const std::array<std::string, 14> pieces = {"S3TA" + std::to_string(360 - heading) + "C0 U17",
                                              "NM+2,+11",
                                              "M -2,+11",
                                              "M -2,0",
                                              "M +0,+6",
                                              "M -7,-3",
                                              "M +0,+3",
                                              "M +10,+9",
                                              "M+1,+0",
                                              "M+10,-9",
                                              "M-0,-3",
                                              "M-7,+3",
                                              "M +0,-6",
                                              "M -2,0"};
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Pen before = screen.pen();
    Pen after;
    if (i == 1) {
      // NM leaves the pen: find its end on a copy.
      Screen copy = screen;
      copy.draw_macro(pieces[i].substr(1));
      after = copy.pen();
    }
    screen.draw_macro(pieces[i]);
    if (i != 1) after = screen.pen();
    segments.push_back({before.x, before.y, after.x, after.y, i == 0});
  }
  return segments;
}

}  // namespace varko::bench

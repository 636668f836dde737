#include "platform/app_icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/plane_outline.h"
#include "platform/screen.h"

namespace varko {

namespace {

// The largest picture the 320 by 200 screen holds whole; bigger icons are it
// with each pixel repeated, as the game's window shows its pixels.
constexpr int kLargestDrawn = 128;

constexpr int kClear = 255;  // a palette slot the picture never uses: transparent
constexpr int kSky = 0;
constexpr int kBody = 1;      // the dark blue of the palette
constexpr int kOutline = 15;  // the player's plane is white
// Nose up: the outline as its text gives it, untouched by the turn.
constexpr int kHeading = 0;

// Where a few stars stand, as fractions of the tile, and their palette grey.
struct Star {
  float x, y;
  int colour;
};
constexpr Star kStars[] = {{0.18f, 0.22f, 31}, {0.80f, 0.16f, 27}, {0.84f, 0.70f, 30},
                           {0.20f, 0.78f, 24}, {0.56f, 0.88f, 29}, {0.40f, 0.10f, 26}};

// How a plane of a given icon size is drawn.
struct Layout {
  int size;
  int scale;      // the macro scale: a move of n units is n * scale / 4 pixels
  int thickness;  // the outline is drawn this many pixels out on each side
  int corner;     // radius of the tile's rounded corners
};

Layout layout_for(int size) {
  // The outline spans about 30 units along its diagonal at 45 degrees;
  // a scale of size / 9 fills the tile with a margin.
  const int scale = std::max(2, static_cast<int>(std::lround(size / 9.0)));
  const int thickness = size >= 128 ? 2 : size >= 48 ? 1 : 0;
  return Layout{size, scale, thickness, std::max(2, size / 8)};
}

// The whole part of a number, as the game writes numbers into its texts.
std::string digits(int n) { return std::to_string(n); }

// The shape text the battle draws a plane with, scaled and turned.
std::string shape_text(int scale) {
  // The game's own move to the nose blanks a line; on the icon it is blind.
  // The outline stops one unit short of where it began; the icon closes it
  // so that its body can be filled.
  return "S" + digits(scale) + "TA" + digits(360 - kHeading) + "BU17" + std::string(kPlaneOutline) + "M+1,+0";
}

// The corners of the outline of a plane at (x, y), in pixels (a pixel's
// centre at +0.5):
// each of its moves is drawn alone on a copy of the screen and the pen read
// after it, so the path is exactly the one the interpreter takes.
std::vector<std::array<double, 2>> outline_points(int scale, int x, int y) {
  Screen screen;
  screen.set_mode(13);
  screen.draw_macro("bm" + digits(x) + "," + digits(y));
  screen.draw_macro("S" + digits(scale) + "TA" + digits(360 - kHeading) + "BU17");
  const auto point = [&screen] {
    const Pen& pen = screen.pen();
    return std::array<double, 2>{pen.x + pen.fx / 256.0, pen.y + pen.fy / 256.0};
  };
  // The outline's moves, one "M" each, the first with its no-update prefix.
  const std::string outline = std::string(kPlaneOutline) + "M+1,+0";
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < outline.size(); ++at) {
    if (outline[at] == 'M') starts.push_back(at > 0 && outline[at - 1] == 'N' ? at - 1 : at);
  }
  starts.push_back(outline.size());
  std::vector<std::string> moves;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k)
    moves.push_back(outline.substr(starts[k], starts[k + 1] - starts[k]));
  std::vector<std::array<double, 2>> points{point()};  // the nose
  std::array<double, 2> side_end{};
  for (const std::string& move : moves) {
    if (move.find('N') != std::string::npos) {
      // The pen stays put on this one: measure it where it would go.
      Screen probe = screen;
      probe.draw_macro("B" + move.substr(move.find('N') + 1));
      side_end = {probe.pen().x + probe.pen().fx / 256.0, probe.pen().y + probe.pen().fy / 256.0};
      continue;
    }
    screen.draw_macro("B" + move);
    points.push_back(point());
  }
  // The first line, nose to its end, closes the figure where the chain ends.
  points.push_back(side_end);
  return points;
}

// The plane's position that puts the middle of its outline in the middle of
// the tile: the nose reaches further ahead than the tail behind.
std::array<int, 2> plane_position(const Layout& layout) {
  const int x0 = 160, y0 = 100;
  double low[2] = {1e9, 1e9}, high[2] = {-1e9, -1e9};
  for (const auto& point : outline_points(layout.scale, x0, y0)) {
    for (int k = 0; k < 2; ++k) {
      low[k] = std::min(low[k], point[static_cast<std::size_t>(k)]);
      high[k] = std::max(high[k], point[static_cast<std::size_t>(k)]);
    }
  }
  const double half = layout.size / 2.0 - 0.5;
  return {static_cast<int>(std::lround(half - ((low[0] + high[0]) / 2 - x0 - 0.5))),
          static_cast<int>(std::lround(half - ((low[1] + high[1]) / 2 - y0 - 0.5)))};
}

void draw_tile(Screen& screen, const Layout& layout) {
  const int n = layout.size, r = layout.corner;
  screen.fill_box(0, 0, static_cast<float>(n - 1), static_cast<float>(n - 1), kClear);
  for (int y = 0; y < n; ++y) {
    // Rounded corners: the inset of each row from a quarter circle.
    const int from_edge = std::min(y, n - 1 - y);
    int inset = 0;
    if (from_edge < r) {
      const double dy = r - from_edge - 0.5;
      inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
    }
    screen.fill_box(static_cast<float>(inset), static_cast<float>(y), static_cast<float>(n - 1 - inset),
                    static_cast<float>(y), kSky);
  }
  for (const Star& star : kStars) {
    if (n < 32 && star.colour < 28) continue;  // a small icon keeps only the bright ones
    screen.set_pixel(std::floor(star.x * n), std::floor(star.y * n), star.colour);
  }
}

void draw_plane(Screen& screen, const Layout& layout) {
  const auto [x, y] = plane_position(layout);
  const std::string shape = shape_text(layout.scale);
  const auto at = [&screen](int px, int py) { screen.draw_macro("bm" + digits(px) + "," + digits(py)); };
  // The body: the outline in the body's colour, filled from the position.
  at(x, y);
  screen.draw_macro("C" + digits(kBody) + shape);
  screen.flood_fill(static_cast<float>(x), static_cast<float>(y), kBody);
  // The outline over it, thickened by drawing it again a pixel aside.
  const int t = layout.thickness;
  for (int dy = -t; dy <= t; ++dy) {
    for (int dx = -t; dx <= t; ++dx) {
      if (dx * dx + dy * dy > t * t + t) continue;
      at(x + dx, y + dy);
      screen.draw_macro("C" + digits(kOutline) + shape);
    }
  }
}

}  // namespace

std::vector<uint8_t> app_icon_rgba(int size) {
  const int drawn = std::min(size, kLargestDrawn);
  const int repeat = size / drawn;
  Screen screen;
  screen.set_mode(13);
  const Layout layout = layout_for(drawn);
  draw_tile(screen, layout);
  draw_plane(screen, layout);

  const Palette& palette = screen.palette();
  std::vector<uint8_t> rgba(static_cast<std::size_t>(size * size * 4));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int index = screen.pixel(x / repeat, y / repeat);
      uint8_t* out = &rgba[static_cast<std::size_t>((y * size + x) * 4)];
      const PaletteEntry& entry = palette[static_cast<std::size_t>(index)];
      // 6-bit levels to 8 bits, 63 becoming 255.
      out[0] = static_cast<uint8_t>(entry.r << 2 | entry.r >> 4);
      out[1] = static_cast<uint8_t>(entry.g << 2 | entry.g >> 4);
      out[2] = static_cast<uint8_t>(entry.b << 2 | entry.b >> 4);
      out[3] = index == kClear ? 0 : 255;
    }
  }
  return rgba;
}

std::string app_icon_svg() {
  const Layout layout = layout_for(kLargestDrawn);
  const int n = layout.size;
  std::string svg;
  char buffer[160];
  std::snprintf(buffer, sizeof buffer,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n", n, n,
                n, n);
  svg += buffer;
  std::snprintf(buffer, sizeof buffer, "  <rect width=\"%d\" height=\"%d\" rx=\"%d\" fill=\"#000000\"/>\n", n, n,
                layout.corner);
  svg += buffer;
  const Palette& palette = default_palette();
  const auto colour = [&palette](int index) {
    const PaletteEntry& e = palette[static_cast<std::size_t>(index)];
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", e.r << 2 | e.r >> 4, e.g << 2 | e.g >> 4, e.b << 2 | e.b >> 4);
    return std::string(text);
  };
  for (const Star& star : kStars) {
    std::snprintf(buffer, sizeof buffer, "  <rect x=\"%g\" y=\"%g\" width=\"1\" height=\"1\" fill=\"%s\"/>\n",
                  std::floor(star.x * n), std::floor(star.y * n), colour(star.colour).c_str());
    svg += buffer;
  }
  svg += "  <path d=\"";
  bool first = true;
  const auto [px, py] = plane_position(layout);
  for (const auto& [x, y] : outline_points(layout.scale, px, py)) {
    std::snprintf(buffer, sizeof buffer, "%s%.2f %.2f ", first ? "M" : "L", x, y);
    svg += buffer;
    first = false;
  }
  std::snprintf(buffer, sizeof buffer,
                "Z\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%d\" stroke-linejoin=\"round\"/>\n</svg>\n",
                colour(kBody).c_str(), colour(kOutline).c_str(), 2 * layout.thickness + 1);
  svg += buffer;

  return svg;
}

}  // namespace varko

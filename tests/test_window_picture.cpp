// The picture as the window shows it, read back from the renderer: with the
// sharp filter every game row and column covers the same share of the
// window, within half a window pixel of its exact 4:3 size; plain nearest
// scaling is off by a whole one somewhere. The graphics card's picture (the
// page's) is the scaler's, pixel for pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "backends/window/gl_picture.h"
#include "backends/window/window_clock.h"

namespace varko {
namespace {

// The stripes' cover, from the window lines' brightness (0 black, 1 white)
// across alternate black and white game lines: each boundary between two
// game lines stands where the blended window lines between them put it,
// each counted by its share.
std::vector<double> coverage(const std::vector<double>& brightness) {
  auto share = [](int line, double b) { return line % 2 ? b : 1 - b; };
  std::vector<double> boundaries;
  int line = 0;
  std::size_t r = 0;
  while (r < brightness.size()) {
    if (share(line, brightness[r]) > 0.98) {
      ++r;
      continue;
    }
    const double start = static_cast<double>(r);
    double part = 0;
    for (; r < brightness.size(); ++r) {
      const double own = share(line, brightness[r]);
      if (own < 0.02 || own > 0.98) break;
      part += own;
    }
    boundaries.push_back(start + part);
    ++line;
  }
  std::vector<double> cover;
  double from = 0;
  for (double at : boundaries) {
    cover.push_back(at - from);
    from = at;
  }
  cover.push_back(static_cast<double>(brightness.size()) - from);
  return cover;
}

// The largest error of a line's cover against its exact size, and the
// spread between the largest and the smallest cover.
struct Evenness {
  double worst = 0, spread = 0;
};

struct Picture : ::testing::Test {
  Screen screen;
  KeyboardState keys;
  std::unique_ptr<WindowClock> window_clock;

  void TearDown() override {
    window_clock.reset();
    SDL_Quit();
  }
  void open(ScaleFilter filter, int w, int h) {
    window_clock.reset();
    SDL_Quit();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The software renderer reads back what it drew on any machine; the
    // scaler takes the same steps on every renderer.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    window_clock = std::make_unique<WindowClock>();
    WindowOptions options;
    options.scale = 1;
    options.filter = filter;
    options.vsync = false;
    std::string problem;
    ASSERT_TRUE(window_clock->open(options, problem)) << problem;
    screen.set_mode(13);
    window_clock->attach(screen, keys);
    SDL_SetWindowSize(window_clock->window(), w, h);
    window_clock->elapse(0.001);  // the window's events
  }
  // Across the stripes of rows (down the middle column) or of columns (along
  // the middle row).
  Evenness evenness(bool rows) {
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) screen.set_pixel(x, y, ((rows ? y : x) % 2) ? 15 : 0);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    EXPECT_TRUE(window_clock->read_picture(pixels, w, h)) << SDL_GetError();
    const SDL_Rect rect = window_clock->picture_rect();
    std::vector<double> line;
    if (rows) {
      const int x = rect.x + rect.w / 2;
      for (int y = rect.y; y < rect.y + rect.h; ++y)
        line.push_back((pixels[static_cast<std::size_t>(y * w + x)] & 0xFF) / 255.0);
    } else {
      const int y = rect.y + rect.h / 2;
      for (int x = rect.x; x < rect.x + rect.w; ++x)
        line.push_back((pixels[static_cast<std::size_t>(y * w + x)] & 0xFF) / 255.0);
    }
    const int lines = rows ? kScreenHeight : kScreenWidth;
    const double exact = static_cast<double>(rows ? rect.h : rect.w) / lines;
    const std::vector<double> cover = coverage(line);
    EXPECT_EQ(static_cast<int>(cover.size()), lines);
    Evenness e;
    double low = 1e9, high = 0;
    for (double c : cover) {
      e.worst = std::max(e.worst, std::fabs(c - exact));
      low = std::min(low, c);
      high = std::max(high, c);
    }
    e.spread = high - low;
    return e;
  }
};

TEST_F(Picture, SharpPixelsAreEvenNearestOnesAreNot) {
  struct Size {
    int w, h;
  };
  // A whole scale's window, the default one's, and one of no whole scale
  // with bars at the sides.
  for (const Size size : {Size{960, 720}, Size{1280, 960}, Size{1100, 700}}) {
    SCOPED_TRACE(std::to_string(size.w) + " by " + std::to_string(size.h));
    open(ScaleFilter::kSharp, size.w, size.h);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(window_clock->renderer(), &w, &h);
    ASSERT_EQ(w, size.w);
    ASSERT_EQ(h, size.h);
    for (bool rows : {true, false}) {
      const Evenness sharp = evenness(rows);
      EXPECT_LE(sharp.worst, 0.5) << (rows ? "rows" : "columns");
      EXPECT_LT(sharp.spread, 0.5) << (rows ? "rows" : "columns");
    }
    open(ScaleFilter::kNearest, size.w, size.h);
    EXPECT_GE(evenness(true).spread, 1.0) << "rows of two heights";
  }
}

// The graphics card's picture is the scaler's, pixel for pixel: every game
// pixel a colour of its own from a palette of all levels, so that any blend
// summed otherwise, any tap read from a neighbour, any row counted from the
// wrong end shows.
TEST_F(Picture, TheCardScalesAsTheScalerDoes) {
  struct Size {
    int w, h;
  };
  const auto paint = [this] {
    uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int k = 0; k < 256; ++k)
      screen.set_palette_entry(k, static_cast<int32_t>(next() % 64 + next() % 64 * 256 + next() % 64 * 65536));
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) screen.set_pixel(x, y, static_cast<int>(next() % 256));
  };
  // Whole scales, none, bars at the sides and above, a phone either way up.
  for (const Size size :
       {Size{960, 720}, Size{1100, 700}, Size{390, 844}, Size{844, 390}, Size{1366, 768}, Size{2000, 1500}}) {
    SCOPED_TRACE(std::to_string(size.w) + " by " + std::to_string(size.h));
    std::vector<uint32_t> want, got;
    int w = 0, h = 0, gw = 0, gh = 0;
    open(ScaleFilter::kSharp, size.w, size.h);
    paint();
    ASSERT_TRUE(window_clock->read_picture(want, w, h)) << SDL_GetError();
    // A window of the picture's size from the start: the offscreen driver
    // keeps a context's surface at the size it was made.
    gl_picture_attributes();
    SDL_Window* window = SDL_CreateWindow("card", 0, 0, size.w, size.h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
      GlPicture card;
      std::string problem;
      ASSERT_TRUE(card.start(window, false, problem)) << problem;
      card.draw(screen.pixels(), screen.palette());
      ASSERT_TRUE(card.read(got, gw, gh));
    }
    SDL_DestroyWindow(window);
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    int differ = 0;
    std::size_t first = 0;
    for (std::size_t k = want.size(); k-- > 0;) {
      if (want[k] != got[k]) {
        ++differ;
        first = k;
      }
    }
    EXPECT_EQ(differ, 0) << "first at " << first % static_cast<std::size_t>(w) << ","
                         << first / static_cast<std::size_t>(w) << std::hex << ": " << want[first] << " wanted, "
                         << got[first];
  }
}

}  // namespace
}  // namespace varko

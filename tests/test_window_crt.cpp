// --filter crt: the sharp filter's picture with its lit rows untouched and
// the rows between the game's lines darker, but for a glow.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/window/crt_scanlines.h"
#include "backends/window/window_clock.h"

namespace varko {
namespace {

struct Window {
  Screen& screen;
  KeyboardState keys;
  std::unique_ptr<WindowClock> window_clock;

  Window(Screen& shown, bool crt, int w, int h) : screen(shown) {
    window_clock = std::make_unique<WindowClock>();
    WindowOptions options;
    options.scale = 1;
    options.crt = crt;
    options.vsync = false;
    std::string problem;
    EXPECT_TRUE(window_clock->open(options, problem)) << problem;
    window_clock->attach(screen, keys);
    SDL_SetWindowSize(window_clock->window(), w, h);
    window_clock->elapse(0.001);  // the window's events
  }
  std::vector<uint32_t> picture(int& w, int& h) {
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(window_clock->read_picture(pixels, w, h)) << SDL_GetError();
    return pixels;
  }
};

struct Crt : ::testing::Test {
  Screen screen;
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    screen.set_mode(13);
    // Lines, stripes and fields of colour: what a battle shows.
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x)
        screen.set_pixel(static_cast<float>(x), static_cast<float>(y),
                         static_cast<uint8_t>(y < 60    ? (x / 8 + y / 4) % 256
                                              : y < 120 ? (y % 3 ? 15 : 0)
                                                        : 9));
  }
  void TearDown() override { SDL_Quit(); }
};

int brightest(uint32_t c) { return std::max({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}); }

TEST_F(Crt, LitRowsAreTheSharpFiltersAndTheGapsDarker) {
  struct Size {
    int w, h;
    int multiple;  // the whole scale the picture is made at
  };
  // --scale 3 and 4, a wide window, and a fullscreen of 1080 rows.
  const Size sizes[] = {{960, 720, 3}, {1280, 960, 4}, {1400, 900, 3}, {1920, 1080, 4}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    Window sharp(screen, false, size.w, size.h);
    Window crt(screen, true, size.w, size.h);
    int w = 0, h = 0, w2 = 0, h2 = 0;
    const std::vector<uint32_t> plain = sharp.picture(w, h);
    const std::vector<uint32_t> lined = crt.picture(w2, h2);
    ASSERT_EQ(w, w2);
    ASSERT_EQ(h, h2);
    const SDL_Rect rect = crt.window_clock->picture_rect();
    ASSERT_EQ(std::min(rect.w / kScreenWidth, rect.h / kScreenHeight), size.multiple);
    int gaps = 0, lit = 0;
    double plain_light = 0, gap_light = 0;
    for (int y = 0; y < h; ++y) {
      int line = 0;
      const bool gap = y >= rect.y && y < rect.y + rect.h && crt_gap_row(y - rect.y, rect.h, size.multiple, line);
      (gap ? gaps : lit) += 1;
      for (int x = 0; x < w; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
        if (!gap) {
          ASSERT_EQ(lined[at], plain[at]) << "lit row " << y << ", column " << x;
          continue;
        }
        plain_light += brightest(plain[at]);
        gap_light += brightest(lined[at]);
        // No brighter than six tenths of the lit pixels it glows from (a
        // game pixel either side: at a whole scale the renderer widens them).
        int around = 0;
        for (int dx = -8; dx <= 8; ++dx)
          for (int dy = -2; dy <= 3; ++dy) {
            const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
            around = std::max(around, brightest(plain[static_cast<std::size_t>(yy * w + xx)]));
          }
        ASSERT_LE(brightest(lined[at]), around * 6 / 10 + 1) << "gap row " << y << ", column " << x;
      }
    }
    // A gap in every line, and only there: a row in three to five.
    EXPECT_GE(gaps, kScreenHeight);
    EXPECT_LE(gaps, rect.h / 3 + 1);
    EXPECT_GT(lit, gaps);
    EXPECT_LT(gap_light, plain_light * 0.6);
  }
}

TEST_F(Crt, AChangedLineRedrawsItsGapsAsAWholeDrawWould) {
  for (const SDL_Point size : {SDL_Point{960, 720}, SDL_Point{1280, 960}, SDL_Point{1400, 900}}) {
    SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
    Window crt(screen, true, size.x, size.y);
    int w = 0, h = 0;
    crt.picture(w, h);
    // Lines change; so do the gaps below them and above them, which glow
    // with them.
    for (int y = 100; y < 200; y += 7)
      for (int x = 0; x < kScreenWidth; ++x) screen.set_pixel(static_cast<float>(x), static_cast<float>(y), 14);
    const std::vector<uint32_t> changed = crt.picture(w, h);
    Window fresh(screen, true, size.x, size.y);
    EXPECT_TRUE(fresh.picture(w, h) == changed);
  }
}

TEST_F(Crt, BelowAScaleOfThreeTheSharpFilterShowsItAndSaysWhyOnce) {
  ::testing::internal::CaptureStderr();
  Window sharp(screen, false, 640, 480);
  Window crt(screen, true, 640, 480);
  int w = 0, h = 0;
  const std::vector<uint32_t> plain = sharp.picture(w, h);
  EXPECT_TRUE(crt.picture(w, h) == plain);
  crt.picture(w, h);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "varko: the CRT look needs the picture at 3 times the game's size or more (it is 2 times); the sharp "
            "filter shows it\n");
}

}  // namespace
}  // namespace varko

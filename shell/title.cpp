#include "shell/title.h"

#include <string>

#include "core/waits.h"
#include "platform/numbers.h"
#include "platform/pacing.h"
#include "shell/main_loop.h"
#include "shell/menu.h"

namespace varko {

namespace {

// A glyph at scale s, turned by a.
void draw_turned(Screen& screen, int scale, float angle, const std::string& glyph) {
  screen.draw_macro("S" + std::to_string(scale) + "TA" + std::to_string(to_int16(angle)) + glyph);
}

// True when a skip key has a new press; all three are asked every time.
bool skip_pressed(KeyboardState& keys) {
  int enter = keys.key_once(scan::kEnter);
  int end = keys.key_once(scan::kEnd);
  int tab = keys.key_once(scan::kTab);
  return enter || end || tab;
}

// Phase 1: each letter spins once at each of the scales 1 to 4 while it
// brightens. False when a skip key cut it short.
bool spin_letters(Game& game) {
  Screen& screen = game.screen();
  const Tuning& tuning = game.tuning;
  float level = 0;
  for (int letter = 1; letter <= 5; ++letter) {
    const std::string& glyph = tuning.logo_glyph[static_cast<std::size_t>(letter)];
    const std::string& eraser = tuning.logo_eraser[static_cast<std::size_t>(letter)];
    const std::string& before = tuning.logo_glyph[static_cast<std::size_t>(letter - 1)];
    for (int scale = 1; scale <= 4; ++scale) {
      float previous_angle = 0;
      for (int angle = 0; angle <= 360; angle += 24) {
        if (skip_pressed(game.keys())) return false;
        level += 1;
        if (level > 63) level = 63;
        screen.set_palette_entry(letter, grey(to_int16(level)));
        draw_turned(screen, scale, previous_angle, eraser);
        draw_turned(screen, scale, static_cast<float>(angle), glyph);
        previous_angle = static_cast<float>(angle);
        // The letter before, at rest: puts back what the eraser took from it.
        screen.draw_macro("S5 TA0" + before);
        game.elapse(pacing::kShellStep);
      }
      draw_turned(screen, scale, 360, eraser);
    }
    level = 0;
  }
  return true;
}

// Calls visit(x, y) for every pixel of colour 10 in the small " II " text,
// in the order the rays and blocks are laid.
template <typename Visit>
void each_text_pixel(const Screen& screen, Visit visit) {
  for (int x = 0; x <= 48; ++x) {
    for (int y = 14; y >= 0; --y) {
      if (screen.read_pixel(static_cast<float>(x), static_cast<float>(y)) == 10)
        visit(static_cast<float>(x), static_cast<float>(y));
    }
  }
}

}  // namespace

void title_animation(Game& game) {
  Screen& screen = game.screen();
  screen.clear_screen();
  screen.set_mode(13);
  for (int entry = 1; entry <= 5; ++entry) screen.set_palette_entry(entry, grey(0));

  bool skipped = !spin_letters(game);
  if (skipped) {
    screen.clear_screen();
    for (int entry = 1; entry <= 5; ++entry) screen.set_palette_entry(entry, grey(63));
  }

  // Phase 2: a small " II " in black on black, whose pixels are read back to
  // lay a ray to every block of the large one.
  screen.set_palette_entry(10, grey(0));
  screen.set_text_colour(10);
  screen.locate(1, 1);
  screen.print_text(" II ", true);
  each_text_pixel(screen, [&](float x, float y) {
    screen.draw_line(155, 80, 98 + 3.7f * x + 1.85f, 120 + 7 * y + 3.5f, to_int16(2 * y + 16));
  });
  game.elapse(pacing::kShellStep);

  // Phase 3: the letters at rest.
  for (std::size_t k = 1; k <= 5; ++k) screen.draw_macro("S5 TA0" + game.tuning.logo_glyph[k]);
  game.elapse(pacing::kShellStep);

  // Phase 4: the blocks of the large " II ", then the small text goes.
  each_text_pixel(screen, [&](float x, float y) {
    float left = 98 + 3.7f * x;
    float top = 120 + 7 * y;
    screen.fill_box(left, top, left + 3.7f, top + 7, to_int16(whole(2.5f * y) + 32));
  });
  screen.locate(1, 1);
  screen.print_text("    ", true);
  game.elapse(pacing::kShellStep);

  if (!skipped) wait_for_key(game);
}

}  // namespace varko

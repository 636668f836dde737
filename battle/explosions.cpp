#include "battle/stage.h"

namespace varko {

void start_explosion(Game& game, float x, float y, float size) {
  auto& b = game.battle;
  if (b.explosion_count >= kMaxExplosions) return;
  b.explosion_count = b.explosion_count + 1;
  const long e = static_cast<long>(b.explosion_count);
  b.explosion_x(e) = x;
  b.explosion_y(e) = y;
  b.explosion_colour(e) = 31;
  b.explosion_radius(e) = size * 2;
  game.screen().draw_circle(x, y, b.explosion_radius(e), 31);
  game.screen().flood_fill(x, y, 31);
}

void update_explosions(Game& game) {
  auto& b = game.battle;
  if (b.explosion_count <= 0) {
    b.explosion_count = 0;
    return;
  }
  auto& screen = game.screen();
  long e = 1;
  while (e <= static_cast<long>(b.explosion_count)) {
    const float c = b.explosion_colour(e) - 1;
    b.explosion_colour(e) = c;
    const float x = b.explosion_x(e), y = b.explosion_y(e), r = b.explosion_radius(e);
    if (c != 17) {
      screen.draw_circle(x, y, r, static_cast<int>(c));
      screen.flood_fill(x, y, static_cast<int>(c));
      ++e;
      continue;
    }
    // The disc goes: a ring and fill in 255 first, so the black fill covers
    // the whole disc whatever it overlaps.
    screen.draw_circle(x, y, r, 255);
    screen.flood_fill(x, y, 255);
    screen.flood_fill(x, y, 0);
    // The last one moves into this slot and is updated next, in this frame.
    const long last = static_cast<long>(b.explosion_count);
    b.explosion_x(e) = b.explosion_x(last);
    b.explosion_y(e) = b.explosion_y(last);
    b.explosion_colour(e) = b.explosion_colour(last);
    b.explosion_radius(e) = b.explosion_radius(last);
    b.explosion_count = b.explosion_count - 1;
  }
}

}  // namespace varko

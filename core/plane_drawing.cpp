#include "core/plane_drawing.h"

#include "platform/numbers.h"
#include "platform/screen.h"

namespace varko {

namespace {

// Numbers go into the macro texts as number_text writes them, less the sign
// position: a negative number loses its minus and draws mirrored, as it did.
void append_digits(std::string& out, float value) {
  const std::string text = Screen::number_text(value);
  out.append(text, 1, std::string::npos);
}

void send_plane(Game& game, const PlaneRecord& plane, int colour, const std::string& nose, const std::string& outline) {
  auto& texts = game.battle.texts;
  plane_move_text(texts.move, plane);
  plane_shape_text(texts.shape, plane, colour, game.tuning.shape_scale, nose, outline);
  game.screen().draw_macro(texts.move);
  game.screen().draw_macro(texts.shape);
}

}  // namespace

void plane_move_text(std::string& out, const PlaneRecord& plane) {
  out.clear();
  out.append("bm");
  append_digits(out, whole(plane.x));
  out.push_back(',');
  append_digits(out, whole(plane.y));
}

void plane_shape_text(std::string& out, const PlaneRecord& plane, int colour, float shape_scale,
                      const std::string& nose, const std::string& outline) {
  out.clear();
  out.push_back('S');
  append_digits(out, shape_scale);
  out.append("TA");
  append_digits(out, static_cast<float>(360 - plane.heading));
  out.append(nose);
  out.push_back('C');
  append_digits(out, static_cast<float>(colour < 0 ? plane.colour : colour));
  out.append(outline);
}

void draw_plane(Game& game, float i) {
  const auto& plane = game.battle.planes(to_int16(i));
  send_plane(game, plane, -1, game.tuning.opponent_nose, game.tuning.opponent_outline);
}

void erase_plane(Game& game, float i) {
  const auto& plane = game.battle.planes_prev(to_int16(i));
  send_plane(game, plane, 0, game.tuning.opponent_nose, game.tuning.opponent_outline);
}

void draw_player(Game& game) {
  send_plane(game, game.battle.player, -1, game.tuning.player_nose, game.tuning.player_outline);
}

void erase_player(Game& game) {
  send_plane(game, game.battle.player_prev, 0, game.tuning.player_nose, game.tuning.player_outline);
}

}  // namespace varko

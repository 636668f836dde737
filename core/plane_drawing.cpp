#include "core/plane_drawing.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/numbers.h"
#include "platform/screen.h"

namespace varko {

namespace {

// The texts are put together piece by piece into a sink: a string for
// those who ask for one, or the battle's own buffer, which the frame fills a
// hundred times over without building anything.
struct StringSink {
  std::string& out;
  void put(std::string_view piece) { out.append(piece); }
};

struct BufferSink {
  char* at;
  char* const end;
  bool overflow = false;
  void put(std::string_view piece) {
    if (piece.size() > static_cast<std::size_t>(end - at)) {
      overflow = true;
      return;
    }
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
};

// Numbers go into the macro texts as number_text writes them, less the sign
// position: a negative number loses its minus and draws mirrored, as it did.
// The numbers here are whole and small, which number_text writes as their
// plain digits; those are written here straight away, since every frame
// takes five numbers for each of a hundred drawings.
template <typename Sink>
void put_digits(Sink& out, float value) {
  const float magnitude = std::fabs(value);
  if (magnitude < 1e7f && static_cast<float>(static_cast<uint32_t>(magnitude)) == magnitude) {
    std::array<char, 8> digits;
    char* const end = digits.data() + digits.size();
    char* at = end;
    auto n = static_cast<uint32_t>(magnitude);
    do {
      *--at = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    out.put(std::string_view(at, static_cast<std::size_t>(end - at)));
    return;
  }
  out.put(std::string_view(Screen::number_text(value)).substr(1));
}

template <typename Sink>
void put_move_text(Sink& out, const PlaneRecord& plane) {
  out.put("bm");
  put_digits(out, whole(plane.x));
  out.put(",");
  put_digits(out, whole(plane.y));
}

template <typename Sink>
void put_shape_text(Sink& out, const PlaneRecord& plane, int colour, float shape_scale, std::string_view nose,
                    std::string_view outline) {
  out.put("S");
  put_digits(out, shape_scale);
  out.put("TA");
  put_digits(out, static_cast<float>(360 - plane.heading));
  out.put(nose);
  out.put("C");
  put_digits(out, static_cast<float>(colour < 0 ? plane.colour : colour));
  out.put(outline);
}

void send_plane(Game& game, const PlaneRecord& plane, int colour, const std::string& nose, const std::string& outline) {
  auto& texts = game.battle.texts;
  auto& screen = game.screen();
  BufferSink move{texts.move.data(), texts.move.data() + texts.move.size()};
  put_move_text(move, plane);
  BufferSink shape{texts.shape.data(), texts.shape.data() + texts.shape.size()};
  put_shape_text(shape, plane, colour, game.tuning.shape_scale, nose, outline);
  if (move.overflow || shape.overflow) {
    // Texts longer than the buffers: as strings, the long way.
    std::string move_text, shape_text;
    plane_move_text(move_text, plane);
    plane_shape_text(shape_text, plane, colour, game.tuning.shape_scale, nose, outline);
    screen.draw_macro(move_text);
    screen.draw_macro(shape_text);
    return;
  }
  screen.draw_macro(std::string_view(texts.move.data(), static_cast<std::size_t>(move.at - texts.move.data())));
  screen.draw_macro(std::string_view(texts.shape.data(), static_cast<std::size_t>(shape.at - texts.shape.data())));
}

}  // namespace

void plane_move_text(std::string& out, const PlaneRecord& plane) {
  out.clear();
  StringSink sink{out};
  put_move_text(sink, plane);
}

void plane_shape_text(std::string& out, const PlaneRecord& plane, int colour, float shape_scale,
                      const std::string& nose, const std::string& outline) {
  out.clear();
  StringSink sink{out};
  put_shape_text(sink, plane, colour, shape_scale, nose, outline);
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

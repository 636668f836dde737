#pragma once
#include <string>

#include "core/game.h"
#include "core/plane_record.h"

namespace varko {

void draw_plane(Game& game, float i);
void erase_plane(Game& game, float i);
void draw_player(Game& game);
void erase_player(Game& game);

// The two macro texts of one drawing: the absolute move to the plane's
// position, then scale, turn, nose, colour and outline. colour < 0 means the
// record's own colour; 0 erases.
void plane_move_text(std::string& out, const PlaneRecord& plane);
void plane_shape_text(std::string& out, const PlaneRecord& plane, int colour, float shape_scale,
                      const std::string& nose, const std::string& outline);

}  // namespace varko

#pragma once
// The mode menu over the title picture.
#include <cstdint>

#include "core/game.h"

namespace varko {

// The title line: the game's name, three blanks and the makers' signature.
extern const char* const kTitleLine;

// grey(v): red, green and blue all at level v.
constexpr int32_t grey(int v) { return v * 65536 + v * 256 + v; }

// Prints the menu and fades it in; the first row is chosen.
void show_menu(Game& game);
// One pass of the menu: redraws the marker and the LIFE and GUNS rows,
// lets one poll pass of time go by, reads the keys. True when a confirming
// key was read.
bool menu_pass(Game& game);

}  // namespace varko

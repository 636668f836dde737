#pragma once
// The game's icon: its own plane, drawn by the game's macro interpreter in
// the game's palette over a patch of its night sky. The installed icons and
// the window's own icon are both this one drawing.
#include <cstdint>
#include <string>
#include <vector>

namespace varko {

// The sizes the desktop asks for, in pixels.
constexpr int kAppIconSizes[] = {16, 32, 48, 64, 128, 256};

// The picture of one size: size * size pixels, 4 bytes each (red, green,
// blue, alpha), row by row from the top. Outside the rounded tile alpha is 0.
std::vector<uint8_t> app_icon_rgba(int size);

// The same picture as an SVG document, traced from the outline's segments.
std::string app_icon_svg();

}  // namespace varko

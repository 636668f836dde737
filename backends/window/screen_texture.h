#pragma once
// The game's screen into the window's streaming texture: the palette applies
// at the frame, to the whole screen at once, as on the card.
#include <SDL.h>

#include <array>
#include <cstdint>

#include "platform/screen.h"

namespace varko {

// The palette as the texture's colours.
std::array<uint32_t, 256> screen_colours(const Palette& palette);

// `multiple` times as wide and tall (the texture's size): each game pixel a
// square of that many texture pixels.
void upload_screen(SDL_Texture* texture, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
                   const Palette& palette, int multiple = 1);

}  // namespace varko

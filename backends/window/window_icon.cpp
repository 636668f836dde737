#include "backends/window/window_icon.h"

#include <SDL.h>

#include <vector>

#include "platform/app_icon.h"

namespace varko {

void set_window_icon(SDL_Window* window) {
  std::vector<uint8_t> rgba = app_icon_rgba(kWindowIconSize);
  // The bytes are red, green, blue, alpha in memory order: SDL's RGBA32.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), kWindowIconSize, kWindowIconSize, 32,
                                                            kWindowIconSize * 4, SDL_PIXELFORMAT_RGBA32);
  // A desktop without icons, or no memory for one, leaves the window as it is.
  if (!surface) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

}  // namespace varko

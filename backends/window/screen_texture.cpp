/*
 * Turns a screen of palette indices into 32-bit pixels inside a locked texture. The palette
 * becomes a table of 256 colours first, so a pixel costs one lookup. No state stays between calls:
 * a palette change shows at the next upload.
 */
#include "backends/window/screen_texture.h"

#include <cstddef>
#include <cstring>

#include "backends/pictures/png_writer.h"

namespace varko {

std::array<uint32_t, 256> screen_colours(const Palette& palette) {
  std::array<uint32_t, 256> colours{};
  for (std::size_t k = 0; k < colours.size(); ++k) {
    const PaletteEntry& e = palette[k];
    // Opaque alpha in the top byte, then red, green and blue: the order of SDL's ARGB8888.
    colours[k] = 0xFF000000u | (uint32_t{widen_level(e.r)} << 16) | (uint32_t{widen_level(e.g)} << 8) |
                 uint32_t{widen_level(e.b)};
  }
  return colours;
}

void upload_screen(SDL_Texture* texture, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
                   const Palette& palette, int multiple) {
  const std::array<uint32_t, 256> colours = screen_colours(palette);
  void* target = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &target, &pitch) != 0) return;
  const auto m = static_cast<std::size_t>(multiple > 1 ? multiple : 1);
  for (int y = 0; y < kScreenHeight; ++y) {
    // The pitch counts bytes and may exceed the pixels' width, so rows are found in bytes; with m
    // = 3, game row 2 starts at texture row 6.
    auto* first =
        static_cast<uint8_t*>(target) + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(m) * pitch;
    auto* row = reinterpret_cast<uint32_t*>(first);
    const uint8_t* source = pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
    for (int x = 0; x < kScreenWidth; ++x) {
      const uint32_t colour = colours[source[x]];
      for (std::size_t k = 0; k < m; ++k) row[static_cast<std::size_t>(x) * m + k] = colour;
    }
    // The other rows of the square repeat the first.
    for (std::size_t k = 1; k < m; ++k)
      std::memcpy(first + static_cast<std::ptrdiff_t>(k) * pitch, first, kScreenWidth * m * sizeof(uint32_t));
  }
  SDL_UnlockTexture(texture);
}

}  // namespace varko

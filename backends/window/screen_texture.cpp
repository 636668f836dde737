#include "backends/window/screen_texture.h"

#include <cstddef>

#include "backends/pictures/png_writer.h"

namespace varko {

void upload_screen(SDL_Texture* texture, const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
                   const Palette& palette) {
  std::array<uint32_t, 256> colours{};
  for (std::size_t k = 0; k < colours.size(); ++k) {
    const PaletteEntry& e = palette[k];
    colours[k] = 0xFF000000u | (uint32_t{widen_level(e.r)} << 16) | (uint32_t{widen_level(e.g)} << 8) |
                 uint32_t{widen_level(e.b)};
  }
  void* target = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &target, &pitch) != 0) return;
  for (int y = 0; y < kScreenHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + static_cast<std::ptrdiff_t>(y) * pitch);
    const uint8_t* source = pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
    for (int x = 0; x < kScreenWidth; ++x) row[x] = colours[source[x]];
  }
  SDL_UnlockTexture(texture);
}

}  // namespace varko

/*
 * Writes the game's 8-bit screen as a paletted PNG through libpng's simplified interface.
 */
#include "backends/headless/png_writer.h"

#include <png.h>

#include <array>
#include <stdexcept>

namespace varko {

uint8_t widen_level(uint8_t level) {
  const int v = level > 63 ? 63 : level;
  // Adding 31, about half of 63, rounds to the nearest level: 32 gives 8191 / 63 = 130, and 63
  // gives 255.
  return static_cast<uint8_t>((v * 255 + 31) / 63);
}

void write_indexed_png(const std::string& path, const uint8_t* pixels, int width, int height, const Palette& palette) {
  // A pixel byte can index 256 colours, so the map has that many; entries the palette does not
  // fill stay black.
  std::array<uint8_t, 256 * 3> colours{};
  for (std::size_t k = 0; k < palette.size(); ++k) {
    colours[3 * k] = widen_level(palette[k].r);
    colours[3 * k + 1] = widen_level(palette[k].g);
    colours[3 * k + 2] = widen_level(palette[k].b);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 256;
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels, width, colours.data())) {
    const std::string why = image.message[0] ? image.message : "write failed";
    png_image_free(&image);
    throw std::runtime_error(path + ": cannot write the screenshot (" + why + ")");
  }
}

void write_screen_png(const std::string& path, const Screen& screen) {
  write_indexed_png(path, screen.pixels().data(), kScreenWidth, kScreenHeight, screen.palette());
}

}  // namespace varko

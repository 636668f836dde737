#pragma once
// The game's PNG files as the tests read them back: size, depth, type,
// palette and the rows as stored (for the game's indexed screenshots, one
// palette index a byte).
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace varko::testing {

struct PngFile {
  int width = 0, height = 0, bit_depth = 0, colour_type = -1;
  std::vector<std::array<int, 3>> palette;
  std::vector<uint8_t> pixels;
  int at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  bool indexed_8bit() const { return colour_type == PNG_COLOR_TYPE_PALETTE && bit_depth == 8; }
};

// Nothing when there is no file or libpng refuses it.
inline std::optional<PngFile> read_png(const std::filesystem::path& path) {
  // Closed on every way out, the long jump of a libpng error included; what
  // is read lives on the heap, untouched by that jump.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const auto result = std::make_unique<PngFile>();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  result->width = static_cast<int>(png_get_image_width(png, info));
  result->height = static_cast<int>(png_get_image_height(png, info));
  result->bit_depth = png_get_bit_depth(png, info);
  result->colour_type = png_get_color_type(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count))
    for (int k = 0; k < count; ++k) result->palette.push_back({colours[k].red, colours[k].green, colours[k].blue});
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  result->pixels.resize(row_bytes * static_cast<std::size_t>(result->height));
  for (int y = 0; y < result->height; ++y) png_read_row(png, result->pixels.data() + row_bytes * y, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(*result);
}

// The palette indices of an indexed screenshot, or nothing.
inline std::vector<uint8_t> png_indices(const std::filesystem::path& path) {
  auto png = read_png(path);
  if (!png || !png->indexed_8bit()) return {};
  return std::move(png->pixels);
}

}  // namespace varko::testing

/*
 * Turns a screen of palette indices into PNG bytes and puts them on disk. A screen passes from
 * write_screen_png to write_indexed_png, which has indexed_png encode the whole image in memory
 * before the target is touched. Encoding and file errors both leave as one std::runtime_error that
 * names the path.
 */
#include "backends/pictures/png_writer.h"

#include <png.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "platform/game_file.h"
#include "platform/shown_text.h"

namespace varko {

uint8_t widen_level(uint8_t level) {
  const int v = level > 63 ? 63 : level;
  // Adding 31, half the divisor, rounds to nearest: level 32 gives (8160 + 31) / 63 = 130, where
  // plain division gives 129; 63 gives exactly 255.
  return static_cast<uint8_t>((v * 255 + 31) / 63);
}

std::string indexed_png(const uint8_t* pixels, int width, int height, const Palette& palette) {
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
  // Made in memory first: libpng's own file writer removes the path when it
  // fails, whatever the path was.
  // Encoded once, into room for the largest such image.
  std::string bytes(PNG_IMAGE_PNG_SIZE_MAX(image), '\0');
  png_alloc_size_t size = bytes.size();
  // The row stride is width because each index takes one byte; on success size becomes the length
  // really used, so the spare room is cut off below.
  const bool made = png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels, width, colours.data()) != 0;
  if (made) bytes.resize(size);
  if (!made) {
    const std::string why = image.message[0] ? image.message : "write failed";
    png_image_free(&image);
    throw std::runtime_error(why);
  }
  return bytes;
}

void write_indexed_png(const std::string& path, const uint8_t* pixels, int width, int height, const Palette& palette) {
  const auto failed = [&path](const std::string& why) {
    return std::runtime_error(shown_text(path) + ": cannot write the screenshot (" + why + ")");
  };
  std::string bytes;
  try {
    bytes = indexed_png(pixels, width, height, palette);
  } catch (const std::runtime_error& error) {
    throw failed(error.what());
  }
  // A shot taken again over an old one keeps the old one's mode.
  FileInfo old;
  int problem = 0;
  // Only an existing regular file lends its mode; otherwise the writer gets a null pointer.
  const bool known = look_at(path, old, problem) && old.kind == FileKind::kRegular;
  if (!write_file_atomically(path, bytes, WriteOptions{false, known ? &old : nullptr}, problem))
    throw failed(game_file_problem_text(problem));
}

void write_screen_png(const std::string& path, const Screen& screen) {
  write_indexed_png(path, screen.pixels().data(), kScreenWidth, kScreenHeight, screen.palette());
}

}  // namespace varko

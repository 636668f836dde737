// Makes the desktop icon of the game: the game's own plane, drawn by the
// game's macro interpreter in the game's palette over a patch of its night
// sky, as PNGs of every size the desktop asks for and as an SVG traced from
// the same outline's segments.
//
//   varko_icon_gen FOLDER ID
//
// writes FOLDER/hicolor/<n>x<n>/apps/ID.png and FOLDER/hicolor/scalable/apps/ID.svg.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/app_icon.h"

namespace fs = std::filesystem;

namespace {

// Written beside the target and renamed over it when whole.
bool write_png(const fs::path& path, int size, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  const fs::path temp = path.string() + ".tmp";
  if (!png_image_write_to_file(&image, temp.c_str(), 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "varko_icon_gen: %s: %s\n", temp.c_str(), image.message);
    return false;
  }
  std::error_code error;
  fs::rename(temp, path, error);
  return !error;
}

bool write_svg(const fs::path& path) {
  const std::string svg = varko::app_icon_svg();
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary);
    out << svg;
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temp, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: varko_icon_gen FOLDER ID\n");
    return 2;
  }
  const fs::path folder = fs::path(argv[1]) / "hicolor";
  const std::string id = argv[2];
  try {
    for (int size : varko::kAppIconSizes) {
      const fs::path apps = folder / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
      fs::create_directories(apps);
      if (!write_png(apps / (id + ".png"), size, varko::app_icon_rgba(size))) return 1;
    }
    const fs::path scalable = folder / "scalable" / "apps";
    fs::create_directories(scalable);
    if (!write_svg(scalable / (id + ".svg"))) {
      std::fprintf(stderr, "varko_icon_gen: cannot write %s\n", (scalable / (id + ".svg")).c_str());
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "varko_icon_gen: %s\n", error.what());
    return 1;
  }
  return 0;
}

// Makes the game's own data folder: the sound driver description
// (RESOURCE.005) and the music module with the effects (RESOURCE.006).
//   varko_datagen DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/varko_tune.h"

namespace {

// See backends/window/driver_file.h for what the kit reads from it.
constexpr char kDriverText[] =
    "VARKO-DRIVER 1\n"
    "# The sound driver of VARKO II: how the mixer runs.\n"
    "# rate: output frames per second (8000..48000)\n"
    "# buffer: frames per audio block (64..4096); small keeps effects on time\n"
    "# interpolation: nearest, linear or spline\n"
    "rate 44100\n"
    "buffer 256\n"
    "interpolation linear\n";

bool write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  // Written beside and renamed, so a game never reads half a file.
  const std::filesystem::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(part, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varko_datagen DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "varko_datagen: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
    return 1;
  }
  std::vector<uint8_t> module;
  try {
    module = varko::xm::write_module(varko::make_varko_module());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varko_datagen: %s\n", e.what());
    return 1;
  }
  if (!write_file(dir / "RESOURCE.005", kDriverText, sizeof kDriverText - 1) ||
      !write_file(dir / "RESOURCE.006", module.data(), module.size())) {
    std::fprintf(stderr, "varko_datagen: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

#include "backends/window/screenshot_key.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "backends/pictures/png_writer.h"
#include "backends/window/window_clock.h"
#include "platform/game_file.h"
#include "platform/system.h"

namespace varko {

std::string screenshots_folder(const std::string& user_folder) {
  return (user_folder.empty() ? std::string(".") : user_folder) + "/screenshots";
}

std::string time_stamp() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = local_time(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

std::optional<std::string> write_new_file(const std::string& folder, const std::string& stem, const std::string& ending,
                                          FileMaker make, const void* context) {
  int problem = 0;
  if (!make_folder(folder, 0755, problem)) {
    std::fprintf(stderr, "varko: cannot make %s (%s)\n", folder.c_str(), game_file_problem_text(problem).c_str());
    return std::nullopt;
  }
  std::string bytes;
  try {
    bytes = make(context);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "varko: cannot make %s/%s%s (%s)\n", folder.c_str(), stem.c_str(), ending.c_str(),
                 error.what());
    return std::nullopt;
  }
  for (int n = 1; n < 100; ++n) {
    const std::string path = folder + "/" + stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ending;
    if (write_file_atomically(path, bytes, WriteOptions{true, nullptr}, problem)) return path;
    if (problem != EEXIST) {
      std::fprintf(stderr, "varko: cannot write %s (%s)\n", path.c_str(), game_file_problem_text(problem).c_str());
      break;
    }
  }
  return std::nullopt;
}

namespace {

struct Scaled {
  const Screen* screen;
  int width, height;
};

std::string make_shot(const void* context) {
  const auto& screen = *static_cast<const Screen*>(context);
  return indexed_png(screen.pixels().data(), kScreenWidth, kScreenHeight, screen.palette());
}

// Nearest neighbour into the window's shape: still palette indices.
std::string make_scaled(const void* context) {
  const auto& scaled = *static_cast<const Scaled*>(context);
  std::vector<uint8_t> pixels(static_cast<std::size_t>(scaled.width) * static_cast<std::size_t>(scaled.height));
  const auto& source = scaled.screen->pixels();
  for (int y = 0; y < scaled.height; ++y) {
    const int sy = y * kScreenHeight / scaled.height;
    for (int x = 0; x < scaled.width; ++x) {
      const int sx = x * kScreenWidth / scaled.width;
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(scaled.width) + static_cast<std::size_t>(x)] =
          source[static_cast<std::size_t>(sy * kScreenWidth + sx)];
    }
  }
  return indexed_png(pixels.data(), scaled.width, scaled.height, scaled.screen->palette());
}

}  // namespace

std::optional<std::string> take_screenshot(const Screen& screen, const std::string& user_folder, int aspect_width,
                                           int aspect_height) {
  const std::string folder = screenshots_folder(user_folder);
  const std::string stem = time_stamp();
  auto path = write_new_file(folder, stem, ".png", &make_shot, &screen);
  if (!path) return std::nullopt;
  std::fprintf(stderr, "varko: screenshot %s\n", path->c_str());
  if (aspect_width > 0 && aspect_height > 0 && aspect_width <= 16 * 320 && aspect_height <= 16 * 240) {
    const Scaled scaled{&screen, aspect_width, aspect_height};
    if (auto copy = write_new_file(folder, stem, "-4x3.png", &make_scaled, &scaled))
      std::fprintf(stderr, "varko: screenshot %s\n", copy->c_str());
  }
  return path;
}

void install_screenshot_key(WindowClock& window, const Screen& screen, const std::string& user_folder, bool aspect) {
  window.set_key_filter([&window, &screen, user_folder, aspect](const SDL_KeyboardEvent& key) {
    if (key.keysym.scancode != SDL_SCANCODE_F12) return false;
    const SDL_Rect picture = window.picture_rect();
    take_screenshot(screen, user_folder, aspect ? picture.w : 0, picture.h);
    return true;
  });
}

}  // namespace varko

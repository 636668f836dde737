#include "backends/window/screenshot_key.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "backends/pictures/png_writer.h"
#include "backends/window/window_clock.h"
#include "platform/game_file.h"
#include "platform/game_folders.h"
#include "platform/shown_text.h"
#include "platform/system.h"

namespace varko {

std::string screenshots_folder(const std::string& user_folder) {
  return path_in(user_folder.empty() ? std::string(".") : user_folder, "screenshots");
}

std::optional<std::string> screenshots_ready(const std::string& user_folder, const char* what) {
  // Only a folder of the game's own: what a link or a mount puts under the
  // name is someone else's, and nothing is written there.
  OwnFolder folder;
  int problem = 0;
  if (folder.open(user_folder, "screenshots", true, problem)) return folder.path();
  std::fprintf(stderr, "varko: no %s written in %s (%s)\n", what, shown_text(screenshots_folder(user_folder)).c_str(),
               game_file_problem_text(problem).c_str());
  return std::nullopt;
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
    std::fprintf(stderr, "varko: cannot make %s (%s)\n", shown_text(folder).c_str(),
                 game_file_problem_text(problem).c_str());
    return std::nullopt;
  }
  std::string bytes;
  try {
    bytes = make(context);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "varko: cannot make %s (%s)\n", shown_text(path_in(folder, stem + ending)).c_str(),
                 error.what());
    return std::nullopt;
  }
  for (int n = 1; n < 100; ++n) {
    const std::string path = path_in(folder, stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ending);
    if (write_file_atomically(path, bytes, WriteOptions{true, nullptr}, problem)) return path;
    if (problem != EEXIST) {
      std::fprintf(stderr, "varko: cannot write %s (%s)\n", shown_text(path).c_str(),
                   game_file_problem_text(problem).c_str());
      break;
    }
  }
  return std::nullopt;
}

namespace {

using Pixels = std::array<uint8_t, kScreenWidth * kScreenHeight>;

// Borrows the caller's arrays. The pointers need to last only through write_new_file(), which runs
// the maker before it returns.
struct Picture {
  const Pixels* pixels;
  const Palette* palette;
};

struct Scaled {
  Picture picture;
  int width, height;
};

std::string make_shot(const void* context) {
  const auto& picture = *static_cast<const Picture*>(context);
  return indexed_png(picture.pixels->data(), kScreenWidth, kScreenHeight, *picture.palette);
}

// Nearest neighbour into the window's shape: still palette indices.
std::string make_scaled(const void* context) {
  const auto& scaled = *static_cast<const Scaled*>(context);
  std::vector<uint8_t> pixels(static_cast<std::size_t>(scaled.width) * static_cast<std::size_t>(scaled.height));
  const Pixels& source = *scaled.picture.pixels;
  for (int y = 0; y < scaled.height; ++y) {
    // Rounding down keeps sy below kScreenHeight, so no clamp is needed. At twice the screen's
    // height, rows 0 and 1 both read source row 0.
    const int sy = y * kScreenHeight / scaled.height;
    for (int x = 0; x < scaled.width; ++x) {
      const int sx = x * kScreenWidth / scaled.width;
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(scaled.width) + static_cast<std::size_t>(x)] =
          source[static_cast<std::size_t>(sy * kScreenWidth + sx)];
    }
  }
  return indexed_png(pixels.data(), scaled.width, scaled.height, *scaled.picture.palette);
}

}  // namespace

std::optional<std::string> write_screenshot(const Pixels& pixels, const Palette& palette,
                                            const std::string& user_folder, const std::string& stem, int aspect_width,
                                            int aspect_height, const std::string& note) {
  const auto ready = screenshots_ready(user_folder, "screenshot");
  if (!ready) return std::nullopt;
  const std::string& folder = *ready;
  const Picture picture{&pixels, &palette};
  auto path = write_new_file(folder, stem, ".png", &make_shot, &picture);
  if (!path) return std::nullopt;
  std::fprintf(stderr, "varko: screenshot %s%s\n", path->c_str(), note.c_str());
  if (aspect_width > 0 && aspect_height > 0 && aspect_width <= 16 * 320 && aspect_height <= 16 * 240) {
    const Scaled scaled{picture, aspect_width, aspect_height};
    if (auto copy = write_new_file(folder, stem, "-4x3.png", &make_scaled, &scaled))
      std::fprintf(stderr, "varko: screenshot %s\n", copy->c_str());
  }
  return path;
}

std::optional<std::string> take_screenshot(const Screen& screen, const std::string& user_folder, int aspect_width,
                                           int aspect_height) {
  return write_screenshot(screen.pixels(), screen.palette(), user_folder, time_stamp(), aspect_width, aspect_height);
}

ScreenshotKey::ScreenshotKey(WindowClock& window, const Screen& screen, std::string user_folder, bool aspect)
    : window_(window), screen_(screen), user_folder_(std::move(user_folder)), aspect_(aspect) {
  // The callbacks capture this, so the window must outlive the key, and the destructor has to take
  // them out again.
  window_.set_key_filter([this](const SDL_KeyboardEvent& key) {
    if (key.keysym.scancode != SDL_SCANCODE_F12) return false;
    press();
    return true;
  });
  window_.set_poll_observer([this] { poll(); });
}

ScreenshotKey::~ScreenshotKey() {
  // Callbacks go first, so that none can reach the object once it is gone; then what is held is
  // written.
  window_.set_key_filter(nullptr);
  window_.set_poll_observer(nullptr);
  finish();
}

// F12 comes in between polls, where the game's clock stands at the poll's
// start and the screen is what the game drew up to it.
void ScreenshotKey::press() {
  auto shot = std::make_unique<Screenshot>();
  shot->stem = time_stamp();
  // A press seen while the game plays polls again after a rewind is of the
  // screen the player had, the furthest the game had got: it is taken when
  // the game gets there again.
  shot->wanted = window_.rerunning() ? std::max(furthest_, window_.now()) : window_.now();
  shot->taken = shot->wanted;
  shot->valid = !window_.rerunning();
  if (aspect_) {
    const SDL_Rect picture = window_.picture_rect();
    shot->aspect_width = picture.w;
    shot->aspect_height = picture.h;
  }
  if (shot->valid) {
    shot->pixels = screen_.pixels();
    shot->palette = screen_.palette();
  }
  screenshots_.push_back(std::move(shot));
  write_final();
}

void ScreenshotKey::poll() {
  const double now = window_.now();
  if (!window_.rerunning()) furthest_ = now;
  if (screenshots_.empty()) return;
  for (auto& shot : screenshots_) {
    // The game went back before the copy: it plays that time again, with
    // the keys it was missing, and the first poll at or past the press
    // holds the screen again.
    if (now < shot->taken) shot->valid = false;
    if (!shot->valid && now >= shot->wanted) {
      shot->taken = now;
      shot->valid = true;
      shot->pixels = screen_.pixels();
      shot->palette = screen_.palette();
    }
  }
  write_final();
}

void ScreenshotKey::write_final() {
  const double final_time = window_.timeline().clock().final_time();
  std::erase_if(screenshots_, [this, final_time](const std::unique_ptr<Screenshot>& shot) {
    if (!shot->valid || shot->taken > final_time) return false;
    write(*shot);
    return true;
  });
}

void ScreenshotKey::finish() {
  for (const auto& shot : screenshots_) {
    if (shot->valid) {
      write(*shot);
    } else {
      std::fprintf(stderr, "varko: no screenshot of %.3f s of play: the run ended before it was played again\n",
                   shot->wanted);
    }
  }
  screenshots_.clear();
}

void ScreenshotKey::write(const Screenshot& shot) {
  // Where the game plays ahead, the shot says which moment of the game it
  // holds, so that it can be found in a recording.
  char note[64] = "";
  if (window_.rewinds()) std::snprintf(note, sizeof note, " (the screen at %.9f s of play)", shot.taken);
  write_screenshot(shot.pixels, shot.palette, user_folder_, shot.stem, shot.aspect_width, shot.aspect_height, note);
}

}  // namespace varko

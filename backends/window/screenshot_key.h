#pragma once
// F12 in the window: the screen as an indexed PNG in a "screenshots" folder
// beside the score file, named by date and time, and with --shot-aspect a
// copy in the window's 4:3 shape at its scale.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace varko {

// The folder the screenshots go to.
std::string screenshots_folder(const std::string& user_folder);

// That folder, made when missing; nothing, after saying on stderr why no
// `what` ("screenshot", "clip") is written, when it cannot be made or is not
// the game's own (a link, a folder of another file system or mount).
std::optional<std::string> screenshots_ready(const std::string& user_folder, const char* what);

// Writes the shot (and the 4:3 copy when aspect_width > 0) and returns the
// path of the shot; on failure nothing, after saying why on stderr.
std::optional<std::string> take_screenshot(const Screen& screen, const std::string& user_folder, int aspect_width = 0,
                                           int aspect_height = 0);

// A new file in `folder` named `stem` + `ending` (or stem-2, stem-3...) that
// holds what `make` makes (it may throw std::exception), written whole beside
// its place first, never over another file. The path, or nothing after
// saying on stderr what went wrong.
using FileMaker = std::string (*)(const void* context);
std::optional<std::string> write_new_file(const std::string& folder, const std::string& stem, const std::string& ending,
                                          FileMaker make, const void* context);

// The same from a screen's pixels and palette, named by `stem`; `note`, when
// not empty, follows the path in what is said on stderr.
std::optional<std::string> write_screenshot(const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels,
                                            const Palette& palette, const std::string& user_folder,
                                            const std::string& stem, int aspect_width, int aspect_height,
                                            const std::string& note = {});

class WindowClock;

// Makes F12 the window's screenshot key while it lives: the game never sees
// it. A shot is the screen of the poll F12 came in, as the keys turn out to
// have been. Online with rollback the window shows frames played ahead of
// the other side's keys: the press keeps a copy of the screen and its time,
// takes it again when a rewind plays that time again, and writes it once no
// rewind can reach back to it (at once where nothing is played ahead). What
// is still held when the run ends is written as it stands: nothing came to
// say otherwise.
class ScreenshotKey {
 public:
  ScreenshotKey(WindowClock& window, const Screen& screen, std::string user_folder, bool aspect);
  ~ScreenshotKey();
  ScreenshotKey(const ScreenshotKey&) = delete;
  ScreenshotKey& operator=(const ScreenshotKey&) = delete;

  // Writes what is held (the run is over).
  void finish();
  std::size_t held() const { return screenshots_.size(); }

 private:
  struct Screenshot {
    double wanted = 0;  // the virtual time of the poll F12 came in
    double taken = 0;   // the time of the poll the copy is of
    bool valid = false;
    std::string stem;
    int aspect_width = 0, aspect_height = 0;
    std::array<uint8_t, kScreenWidth * kScreenHeight> pixels{};
    Palette palette{};
  };

  void press();
  void poll();
  void write_final();
  void write(const Screenshot& shot);

  WindowClock& window_;
  const Screen& screen_;
  std::string user_folder_;
  bool aspect_;
  std::vector<std::unique_ptr<Screenshot>> screenshots_;  // in the order of their presses
  double furthest_ = 0;                                   // the start of the last poll played for the first time
};

// YYYYMMDD-HHMMSS of the local time now.
std::string time_stamp();

}  // namespace varko

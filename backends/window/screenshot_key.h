#pragma once
// F12 in the window: the screen as an indexed PNG in a "screenshots" folder
// beside the score file, named by date and time, and with --shot-aspect a
// copy in the window's 4:3 shape at its scale.
#include <optional>
#include <string>

#include "platform/screen.h"

namespace varko {

// The folder the screenshots go to.
std::string screenshots_folder(const std::string& user_folder);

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

class WindowClock;
// Makes F12 the window's screenshot key: the game never sees it.
void install_screenshot_key(WindowClock& window, const Screen& screen, const std::string& user_folder, bool aspect);

// YYYYMMDD-HHMMSS of the local time now.
std::string time_stamp();

}  // namespace varko

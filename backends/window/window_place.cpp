/*
 * Turns a window's place into six lines of text and back, picks the rectangle a window opens at,
 * and tracks a live window so its place can be kept. A place read from the file is only a wish:
 * place_window weighs it against the options and the monitor list, and falls back to the middle of
 * a monitor. Positions are stored relative to the monitor's corner, so note() subtracts its bounds
 * and place_window adds them again. WindowPlaceKeeper shares one state, the last windowed place,
 * between its event watch and place().
 */
#include "backends/window/window_place.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/game_file.h"
#include "platform/game_folders.h"

namespace varko {

namespace {

constexpr std::size_t kPlaceFileLimit = 1024;
// The leading # makes the reader skip this line, so its wording can change without spoiling files
// already written.
constexpr const char* kHeading = "# VARKO II: where the window was when the game last ended";
// Of a window that would hang off its monitor, at least this much stays on
// it (its title bar to take hold of).
constexpr int kLeastShown = 64;

// The needed strip shrinks with the window: one 40 wide must show all 40. The top edge must lie
// within the area too, so a window whose lower part alone shows is refused.
bool on_screen(const SDL_Rect& window, const SDL_Rect& area) {
  SDL_Rect shown{};
  return SDL_IntersectRect(&window, &area, &shown) && shown.w >= std::min(kLeastShown, window.w) &&
         shown.h >= std::min(kLeastShown, window.h) && window.y >= area.y && window.y < area.y + area.h;
}

}  // namespace

std::string window_place_text(const WindowPlace& place) {
  std::ostringstream text;
  text << kHeading << "\n"
       << "display " << place.display << "\nx " << place.x << "\ny " << place.y << "\nwidth " << place.width
       << "\nheight " << place.height << "\nfullscreen " << (place.fullscreen ? 1 : 0) << "\n";
  return text.str();
}

std::optional<WindowPlace> window_place_from_text(const std::string& text) {
  WindowPlace place;
  int found = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    long value = 0;
    // The range check comes before the narrowing to int, so no digits are lost, and adding a
    // monitor's corner later stays far from overflow.
    if (!(words >> name >> value) || value < -100000 || value > 100000) return std::nullopt;
    const int v = static_cast<int>(value);
    if (name == "display" && v >= 0 && v < 64) {
      place.display = v;
    } else if (name == "x") {
      place.x = v;
    } else if (name == "y") {
      place.y = v;
    } else if (name == "width" && v > 0) {
      place.width = v;
    } else if (name == "height" && v > 0) {
      place.height = v;
    } else if (name == "fullscreen" && (v == 0 || v == 1)) {
      place.fullscreen = v == 1;
    } else {
      // An unknown name or a value out of its range refuses the whole text, not just its line.
      return std::nullopt;
    }
    ++found;
  }
  // A text cut off after its height line has counted five and gives nothing.
  if (found != 6) return std::nullopt;
  return place;
}

std::string window_place_file(const std::string& user_folder) {
  return GameFolders::in_folder(user_folder, "window-place.txt");
}

std::optional<WindowPlace> read_window_place(const std::string& path) {
  std::string text;
  int problem = 0;
  if (!read_game_file(path, kPlaceFileLimit, text, problem)) return std::nullopt;
  return window_place_from_text(text);
}

bool write_window_place(const std::string& path, const WindowPlace& place) {
  int problem = 0;
  if (write_file_atomically(path, window_place_text(place), WriteOptions{}, problem)) return true;
  std::fprintf(stderr, "varko: cannot keep the window's place in %s (%s)\n", path.c_str(), std::strerror(problem));
  return false;
}

std::vector<Monitor> monitors_now() {
  std::vector<Monitor> monitors;
  const int count = SDL_GetNumVideoDisplays();
  for (int k = 0; k < count; ++k) {
    Monitor monitor;
    if (SDL_GetDisplayBounds(k, &monitor.bounds) != 0) continue;
    // Without a usable area that has some size, the whole monitor stands in, so windows are still
    // fitted to something real.
    if (SDL_GetDisplayUsableBounds(k, &monitor.usable) != 0 || monitor.usable.w <= 0 || monitor.usable.h <= 0)
      monitor.usable = monitor.bounds;
    monitors.push_back(monitor);
  }
  return monitors;
}

Opening place_window(const std::optional<WindowPlace>& kept, std::optional<int> asked, SDL_Point size, bool scale_given,
                     bool fullscreen, const std::vector<Monitor>& monitors) {
  Opening opening;
  const int count = static_cast<int>(monitors.size());
  // The monitor asked for, else the one the window was left on; one that is
  // gone is the first.
  int display = asked ? *asked : kept ? kept->display : 0;
  if (display < 0 || display >= count) display = 0;
  opening.display = display;
  // A kept fullscreen counts only while no monitor is asked for; the caller's own flag counts
  // either way.
  opening.fullscreen = fullscreen || (kept && kept->fullscreen && !asked);
  const SDL_Rect area = count > 0 ? monitors[static_cast<std::size_t>(display)].usable : SDL_Rect{0, 0, 1024, 768};
  SDL_Point want = size;
  if (kept && !scale_given) want = {kept->width, kept->height};
  // Never larger than the monitor's desktop.
  want.x = std::clamp(want.x, 1, std::max(1, area.w));
  // The inner max keeps the upper bound from falling below 1, as std::clamp needs low <= high.
  want.y = std::clamp(want.y, 1, std::max(1, area.h));
  // On a usable area of 1920 by 1040 at 0,0, an 800 by 600 window lands at 560,220.
  opening.rect = {area.x + (area.w - want.x) / 2, area.y + (area.h - want.y) / 2, want.x, want.y};
  // Its own place, when it was left on this monitor and would be seen there.
  if (kept && kept->display == display && display < count) {
    const SDL_Rect bounds = monitors[static_cast<std::size_t>(display)].bounds;
    // The offset counts from the monitor's whole bounds, as note() stored it, while the check
    // below uses the usable part. With bounds.x 1920, a kept x of 100 becomes 2020.
    const SDL_Rect place{bounds.x + kept->x, bounds.y + kept->y, want.x, want.y};
    if (on_screen(place, area)) {
      opening.rect = place;
      opening.centred = false;
    }
  }
  return opening;
}

// The first note() matters because a window that never moves sends no event to learn from. SDL
// then holds this object's address until the destructor removes the same function and pointer
// pair.
WindowPlaceKeeper::WindowPlaceKeeper(SDL_Window* window) : window_(window) {
  note();
  SDL_AddEventWatch(&WindowPlaceKeeper::watch, this);
}

WindowPlaceKeeper::~WindowPlaceKeeper() { SDL_DelEventWatch(&WindowPlaceKeeper::watch, this); }

int WindowPlaceKeeper::watch(void* self, SDL_Event* event) {
  if (event->type == SDL_WINDOWEVENT &&
      (event->window.event == SDL_WINDOWEVENT_MOVED || event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
    static_cast<WindowPlaceKeeper*>(self)->note();
  // SDL ignores what an event watch returns; the event reaches the queue regardless.
  return 1;
}

void WindowPlaceKeeper::note() {
  if (!window_) return;
  const Uint32 flags = SDL_GetWindowFlags(window_);
  // Leaving early keeps the last ordinary place, so a maximized or fullscreen size never
  // overwrites it.
  if (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED))
    return;
  WindowPlace place;
  place.display = std::max(0, SDL_GetWindowDisplayIndex(window_));
  SDL_Rect bounds{};
  SDL_GetDisplayBounds(place.display, &bounds);
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  SDL_GetWindowSize(window_, &place.width, &place.height);
  place.x = x - bounds.x;
  place.y = y - bounds.y;
  windowed_ = place;
}

WindowPlace WindowPlaceKeeper::place() const {
  WindowPlace place = windowed_;
  if (!window_) return place;
  const Uint32 flags = SDL_GetWindowFlags(window_);
  // Asked of the window now, since note() records nothing while it is fullscreen.
  place.fullscreen = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
  // Fullscreen on another monitor than it was windowed on: that monitor.
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display >= 0 && display != place.display) {
    SDL_Rect from{}, to{};
    SDL_GetDisplayBounds(place.display, &from);
    SDL_GetDisplayBounds(display, &to);
    place.display = display;
    // Pulls the window within the new monitor: x 900 with width 800 on one 1280 wide becomes 480.
    // A window wider than the monitor gets 0.
    place.x = std::clamp(place.x, 0, std::max(0, to.w - place.width));
    place.y = std::clamp(place.y, 0, std::max(0, to.h - place.height));
  }
  return place;
}

}  // namespace varko

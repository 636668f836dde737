// Key to pixels: types keys into a window (through "xdotool -", one command
// a line) and times each key from its sending to the first change of a
// region of the picture on the X server. Prints every trial, then the median
// and the maximum.
//   varko_key_to_pixels WINDOW_ID TRIALS [--scale S] [--region X Y W H]
//                       [--keys KEY,KEY...] [--white]
// The window shows the 320 by 200 picture at 320*S by 240*S (default 3).
// The region is in the game's pixels (default: the menu's marker "<--" at
// column 20 of rows 2 to 4, x 152 to 175, y 8 to 31); the keys are typed in
// turn (default Down,Up). With --white only pure white pixels count: the
// player's plane in a battle is white, the stars that twinkle around it are
// not.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Area {
  int left = 0, top = 0, width = 1, height = 1;
};

std::vector<unsigned long> grab(Display* display, Window window, const Area& r, bool white) {
  std::vector<unsigned long> pixels;
  XImage* image = XGetImage(display, window, r.left, r.top, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      pixels.push_back(white ? ((p & 0xFFFFFF) == 0xFFFFFF) : p);
    }
  XDestroyImage(image);
  return pixels;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma - at));
    if (comma == std::string::npos) return parts;
    at = comma + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WINDOW_ID TRIALS [--scale S] [--region X Y W H] [--keys K,K] [--white]\n", argv[0]);
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int trials = std::atoi(argv[2]);
  int scale = 3, gx = 152, gy = 8, gw = 24, gh = 24;
  bool white = false;
  std::vector<std::string> names{"Down", "Up"};
  for (int k = 3; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--scale" && k + 1 < argc) {
      scale = std::atoi(argv[++k]);
    } else if (arg == "--region" && k + 4 < argc) {
      gx = std::atoi(argv[++k]);
      gy = std::atoi(argv[++k]);
      gw = std::atoi(argv[++k]);
      gh = std::atoi(argv[++k]);
    } else if (arg == "--keys" && k + 1 < argc) {
      names = split(argv[++k]);
    } else if (arg == "--white") {
      white = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  // Each game pixel is scale wide and 1.2 * scale tall.
  const Area region{gx * scale, gy * scale * 6 / 5, gw * scale, gh * scale * 6 / 5};
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  std::FILE* keys = popen("xdotool -", "w");
  if (!keys) return 1;
  std::mt19937 random(11);
  std::vector<double> ms;
  for (int k = 0; k < trials; ++k) {
    // A random moment against the game's polls and the display's refresh.
    std::this_thread::sleep_for(std::chrono::microseconds(150000 + random() % 150000));
    const std::vector<unsigned long> before = grab(display, window, region, white);
    const std::string& name = names[static_cast<std::size_t>(k) % names.size()];
    std::fprintf(keys, "key %s\n", name.c_str());
    std::fflush(keys);
    const auto sent = Clock::now();
    double took = -1;
    while (Clock::now() - sent < std::chrono::seconds(2)) {
      if (grab(display, window, region, white) != before) {
        took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    std::printf("trial %2d: %-6s %.1f ms\n", k + 1, name.c_str(), took);
    if (took >= 0) ms.push_back(took);
  }
  pclose(keys);
  XCloseDisplay(display);
  if (ms.empty()) return 1;
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const double median =
      sorted.size() % 2 ? sorted[sorted.size() / 2] : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  std::printf("key to pixels: %zu of %d trials seen; median %.1f ms (%.2f frames of 1/70 s), max %.1f ms\n", ms.size(),
              trials, median, median * 70 / 1000, sorted.back());
  return ms.size() == static_cast<std::size_t>(trials) ? 0 : 1;
}

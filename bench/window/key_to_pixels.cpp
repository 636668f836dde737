// Key to pixels at the menu: types Down and Up into the game's window
// (through "xdotool -", one command a line) and times each key from its
// sending to the first change of the marker column on the X server. Prints
// every trial, then the median and the maximum.
//   varko_key_to_pixels WINDOW_ID TRIALS
// The window must show the menu at --scale 3 (960 by 720), focused.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The marker "<--" stands at column 20 of rows 2 to 4: game pixels x 152 to
// 175, y 8 to 31, shown 3 wide and 3.6 tall.
constexpr int kLeft = 152 * 3, kTop = 8 * 36 / 10, kWidth = 24 * 3, kHeight = 24 * 36 / 10;

std::vector<unsigned long> grab(Display* display, Window window) {
  std::vector<unsigned long> pixels;
  XImage* image = XGetImage(display, window, kLeft, kTop, kWidth, kHeight, AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) pixels.push_back(XGetPixel(image, x, y));
  XDestroyImage(image);
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WINDOW_ID TRIALS\n", argv[0]);
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int trials = std::atoi(argv[2]);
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
    const std::vector<unsigned long> before = grab(display, window);
    std::fprintf(keys, "key %s\n", k % 2 ? "Up" : "Down");
    std::fflush(keys);
    const auto sent = Clock::now();
    double took = -1;
    while (Clock::now() - sent < std::chrono::seconds(2)) {
      if (grab(display, window) != before) {
        took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    std::printf("trial %2d: %s %.1f ms\n", k + 1, k % 2 ? "Up  " : "Down", took);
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

// Key to pixels: types keys into a window (through "xdotool -", one command
// a line) and times each key from its sending to the first change of a
// region of the picture on the X server. Prints every trial, then the median
// and the maximum.
//   varko_key_to_pixels WINDOW_ID TRIALS [--scale S] [--region X Y W H]
//                       [--keys KEY,KEY...] [--white | --plane RRGGBB [--show]]
// The window shows the 320 by 200 picture at 320*S by 240*S (default 3).
// The region is in the game's pixels (default: the menu's marker "<--" at
// column 20 of rows 2 to 4, x 152 to 175, y 8 to 31); the keys are typed in
// turn (default Down,Up). With --white only pure white pixels count: the
// player's plane in a battle is white, the stars that twinkle around it are
// not.
// With --plane only the pressing pilot's own plane counts: the pixels of its
// colour (white: FFFFFF) that touch each other nearest where it stood, as a
// shape wherever it stands, so that it flying on is no change, its turn is.
// The two keys turn it one way and back: a trial counts only when the plane
// stood as the other key had left it, and changed once, to the shape this
// key leaves it in. Anything else in the region (the other plane flying
// through, a rewind that moved things) is no change, and a trial in which
// the plane changed otherwise (hit, or put back by a rewind) is told apart
// and left out, the two shapes then learned again.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Area {
  int left = 0, top = 0, width = 1, height = 1;
};

// The pressing pilot's plane: the pixels of its colour that touch each
// other, nearest where it stood, as offsets from their corner (a shape that
// does not change as the plane flies on), and where they stand.
struct Plane {
  std::vector<std::pair<int, int>> shape;
  double x = -1, y = -1;
  bool operator==(const Plane& other) const { return shape == other.shape; }
  bool operator!=(const Plane& other) const { return !(*this == other); }
};

// The region in game pixels, each read at its middle; true where the
// colour is the plane's.
std::vector<bool> plane_colour(Display* display, Window window, const Area& r, int scale, int width, int height,
                               unsigned long colour) {
  std::vector<bool> mask;
  XImage* image = XGetImage(display, window, r.left, r.top, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (!image) return mask;
  mask.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int px = std::min(r.width - 1, x * scale + scale / 2);
      const int py = std::min(r.height - 1, (y * scale * 6 + scale * 3) / 5);
      mask[static_cast<std::size_t>(y * width + x)] = (XGetPixel(image, px, py) & 0xFFFFFF) == colour;
    }
  XDestroyImage(image);
  return mask;
}

// A group of pixels wider or taller than this is no plane (a bar).
constexpr int kLargestPlane = 32;

// The group of touching pixels whose middle is nearest (near_x, near_y), or
// with none given (negative) the largest.
Plane find_plane(const std::vector<bool>& mask, int width, int height, double near_x, double near_y) {
  Plane best;
  double best_score = 0;
  std::vector<bool> seen(mask.size());
  for (std::size_t start = 0; start < mask.size(); ++start) {
    if (!mask[start] || seen[start]) continue;
    std::vector<std::pair<int, int>> group, todo{{static_cast<int>(start) % width, static_cast<int>(start) / width}};
    seen[start] = true;
    while (!todo.empty()) {
      const auto [x, y] = todo.back();
      todo.pop_back();
      group.push_back({x, y});
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const auto at = static_cast<std::size_t>(ny * width + nx);
          if (mask[at] && !seen[at]) {
            seen[at] = true;
            todo.push_back({nx, ny});
          }
        }
    }
    double sx = 0, sy = 0;
    int left = width, top = height;
    for (const auto& [x, y] : group) {
      sx += x;
      sy += y;
      left = std::min(left, x);
      top = std::min(top, y);
    }
    int right = 0, bottom = 0;
    for (const auto& [x, y] : group) {
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
    if (right - left >= kLargestPlane || bottom - top >= kLargestPlane) continue;
    const double cx = sx / static_cast<double>(group.size()), cy = sy / static_cast<double>(group.size());
    const double score = near_x < 0 ? -static_cast<double>(group.size()) : std::hypot(cx - near_x, cy - near_y);
    if (!best.shape.empty() && score >= best_score) continue;
    best_score = score;
    best.shape.clear();
    for (const auto& [x, y] : group) best.shape.push_back({x - left, y - top});
    std::sort(best.shape.begin(), best.shape.end());
    best.x = cx;
    best.y = cy;
  }
  if (best.shape.empty()) {
    best.x = near_x;
    best.y = near_y;
  }
  return best;
}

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
    std::fprintf(stderr,
                 "usage: %s WINDOW_ID TRIALS [--scale S] [--region X Y W H] [--keys K,K] [--white | --plane RRGGBB]\n",
                 argv[0]);
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int trials = std::atoi(argv[2]);
  int scale = 3, gx = 152, gy = 8, gw = 24, gh = 24;
  bool white = false, show = false;
  std::optional<unsigned long> plane_rgb;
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
    } else if (arg == "--show") {
      show = true;
    } else if (arg == "--plane" && k + 1 < argc) {
      plane_rgb = std::strtoul(argv[++k], nullptr, 16) & 0xFFFFFF;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (plane_rgb && names.size() != 2) {
    std::fprintf(stderr, "--plane wants two keys, each undoing the other\n");
    return 2;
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
  const auto send = [keys](const std::string& name) {
    std::fprintf(keys, "key %s\n", name.c_str());
    std::fflush(keys);
    return Clock::now();
  };
  double near_x = -1, near_y = -1;
  const auto plane_now = [&] {
    Plane plane = find_plane(plane_colour(display, window, region, scale, gw, gh, *plane_rgb), gw, gh, near_x, near_y);
    return plane;
  };
  if (show && plane_rgb) {
    // The plane as found, to check the region and the colour.
    const std::vector<bool> mask = plane_colour(display, window, region, scale, gw, gh, *plane_rgb);
    const Plane plane = find_plane(mask, gw, gh, -1, -1);
    for (int y = 0; y < gh && !mask.empty(); ++y) {
      for (int x = 0; x < gw; ++x) std::putchar(mask[static_cast<std::size_t>(y * gw + x)] ? '#' : '.');
      std::putchar('\n');
    }
    std::printf("plane of %zu pixels at %.1f, %.1f\n", plane.shape.size(), plane.x, plane.y);
    return 0;
  }
  // The plane's shape once each key has turned it; learned again after a
  // trial in which it changed otherwise.
  std::vector<std::optional<Plane>> left_by(names.size());
  const auto settle = [&](Plane plane) {
    // The first shape that holds for a tenth of a second.
    auto since = Clock::now();
    while (Clock::now() - since < std::chrono::milliseconds(100)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Plane now = plane_now();
      if (now != plane) {
        plane = std::move(now);
        since = Clock::now();
      }
    }
    near_x = plane.x;
    near_y = plane.y;
    return plane;
  };
  // Pressed in this order, the plane then stands as the key before
  // `key` leaves it.
  const auto learn = [&](std::size_t key) {
    for (const std::size_t each : {key, 1 - key}) {
      send(names[each]);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      left_by[each] = settle(plane_now());
    }
    if (*left_by[0] == *left_by[1]) left_by.assign(names.size(), std::nullopt);
  };
  std::mt19937 random(11);
  std::vector<double> ms;
  int others = 0;
  for (int k = 0; k < trials; ++k) {
    const std::size_t key = static_cast<std::size_t>(k) % names.size();
    const std::string& name = names[key];
    if (plane_rgb && !left_by[1 - key]) learn(key);
    // A random moment against the game's polls and the display's refresh.
    std::this_thread::sleep_for(std::chrono::microseconds(150000 + random() % 150000));
    double took = -1;
    const char* why = "";
    if (plane_rgb) {
      const Plane before = settle(plane_now());
      const auto sent = send(name);
      std::optional<Plane> first;
      while (Clock::now() - sent < std::chrono::seconds(2)) {
        Plane now = plane_now();
        if (now != before) {
          took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
          first = std::move(now);
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
      }
      if (first) {
        const Plane last = settle(*first);
        if (!left_by[1 - key] || before != *left_by[1 - key]) {
          why = " (the plane did not stand as the other key had left it)";
        } else if (*first != last) {
          why = " (the plane changed more than once)";
        } else if (left_by[key] && last != *left_by[key]) {
          why = " (the plane changed otherwise than the key turns it)";
        }
        if (*why) {
          took = -1;
          ++others;
          left_by.assign(names.size(), std::nullopt);
        }
      }
    } else {
      const std::vector<unsigned long> before = grab(display, window, region, white);
      const auto sent = send(name);
      while (Clock::now() - sent < std::chrono::seconds(2)) {
        if (grab(display, window, region, white) != before) {
          took = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
      }
    }
    std::printf("trial %2d: %-6s %.1f ms%s\n", k + 1, name.c_str(), took, why);
    if (took >= 0) ms.push_back(took);
  }
  pclose(keys);
  XCloseDisplay(display);
  if (ms.empty()) return 1;
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const double median =
      sorted.size() % 2 ? sorted[sorted.size() / 2] : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  std::printf("key to pixels: %zu of %d trials seen%s; median %.1f ms (%.2f frames of 1/70 s), max %.1f ms\n",
              ms.size(), trials, others ? (" (" + std::to_string(others) + " changed otherwise)").c_str() : "", median,
              median * 70 / 1000, sorted.back());
  return ms.size() == static_cast<std::size_t>(trials) ? 0 : 1;
}

// The floor the window's figures are set against: a bare SDL2 window of the
// game's size showing a 320 by 200 texture, with nothing of the game in it.
//   varko_bare_window [--scale N] [--no-vsync] [--software] [--fps F]
// It uploads the whole texture and presents it at once on every key press
// (white boxes come and go where the menu's marker and the player's plane
// stand, for bench/window/key_to_pixels), and with --fps also F times a
// second (the cost of presenting a game's frames). Esc or closing ends it.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 320, kHeight = 200;

void box(std::array<uint32_t, kWidth * kHeight>& pixels, int x0, int y0, int w, int h, uint32_t colour) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) pixels[static_cast<std::size_t>(y * kWidth + x)] = colour;
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 3;
  double fps = 0;
  bool vsync = true, software = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--scale" && k + 1 < argc) {
      scale = std::atoi(argv[++k]);
    } else if (arg == "--fps" && k + 1 < argc) {
      fps = std::atof(argv[++k]);
    } else if (arg == "--no-vsync") {
      vsync = false;
    } else if (arg == "--software") {
      software = true;
    } else {
      SDL_Log("usage: %s [--scale N] [--no-vsync] [--software] [--fps F]", argv[0]);
      return 2;
    }
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    SDL_Log("no video: %s", SDL_GetError());
    return 1;
  }
  SDL_Window* window =
      SDL_CreateWindow("bare SDL2 window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * scale, 240 * scale, 0);
  const Uint32 flags =
      (software ? SDL_RENDERER_SOFTWARE : SDL_RENDERER_ACCELERATED) | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, flags) : nullptr;
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
               : nullptr;
  if (!texture) {
    SDL_Log("no window: %s", SDL_GetError());
    return 1;
  }
  std::array<uint32_t, kWidth * kHeight> pixels{};
  bool shown = false;
  uint64_t frame = 0;
  const auto present = [&] {
    pixels.fill(0xFF000000u);
    if (shown) {
      box(pixels, 152, 8, 24, 24, 0xFFFFFFFFu);    // the menu's marker
      box(pixels, 288, 168, 24, 24, 0xFFFFFFFFu);  // the player's plane at a stage's start
    }
    box(pixels, static_cast<int>(frame % 100), 100, 4, 4, 0xFF808080u);  // a frame that changes
    SDL_UpdateTexture(texture, nullptr, pixels.data(), kWidth * 4);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    ++frame;
  };
  present();
  const Uint64 hz = SDL_GetPerformanceFrequency();
  const Uint64 period = fps > 0 ? static_cast<Uint64>(static_cast<double>(hz) / fps) : 0;
  Uint64 next = SDL_GetPerformanceCounter() + period;
  for (;;) {
    int wait = -1;
    if (period) {
      const Uint64 now = SDL_GetPerformanceCounter();
      wait = now >= next ? 0 : static_cast<int>((next - now) * 1000 / hz);
    }
    SDL_Event event;
    const bool got = wait < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, wait) != 0;
    if (got) {
      if (event.type == SDL_QUIT) break;
      if (event.type == SDL_KEYDOWN) {
        if (event.key.keysym.sym == SDLK_ESCAPE) break;
        shown = !shown;
        present();
      }
    }
    if (period && SDL_GetPerformanceCounter() >= next) {
      present();
      next += period;
    }
  }
  SDL_Quit();
  return 0;
}

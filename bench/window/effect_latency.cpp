// The effect latency path: from a sample_play call to the end of mixing the
// audio block that carries it, through SDL's audio device (SDL_AUDIODRIVER
// picks it; dummy where there is no sound card). The device's own buffer
// comes on top of this, as on any machine.
//   varko_effect_latency DATA_FOLDER [TRIALS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backends/window/xmp_sound_kit.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(const char* what, std::vector<double> ms, int block) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s (blocks of %d frames): median %.1f ms, max %.1f ms over %zu calls\n", what, block, ms[ms.size() / 2],
              ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER [TRIALS]\n", argv[0]);
    return 2;
  }
  const std::string data = argv[1];
  const int trials = argc > 2 ? std::atoi(argv[2]) : 200;
  if (SDL_Init(0) != 0) return 1;
  varko::XmpSoundKit kit;
  kit.sound_driver_load(data + "/RESOURCE.005", 0, 16, 4096, 544, 7, 1);
  const int fd = ::open((data + "/RESOURCE.006").c_str(), O_RDONLY);
  varko::ModuleHeader header;
  int16_t flag = 0;
  kit.music_module_load(fd, 0, flag, header);
  if (fd >= 0) ::close(fd);
  if (kit.sound_output_start(static_cast<int16_t>(kit.music_channels() + 8), 0) != 0) return 1;
  kit.music_start();
  kit.music_control(40);
  std::mt19937 random(5);
  // What a stage's start or end costs the calling (the game's) thread: the
  // change between large and small blocks.
  std::vector<double> changes;
  for (int k = 0; k < 20; ++k) {
    std::this_thread::sleep_for(std::chrono::microseconds(20000 + random() % 30000));
    const auto called = Clock::now();
    kit.expect_effects(k % 2 == 0);
    changes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - called).count());
  }
  report("a change of block size, on the calling thread", changes, kit.block_frames());
  for (bool stage : {true, false}) {
    kit.expect_effects(stage);
    kit.wait_for_blocks();
    std::vector<double> ms;
    for (int k = 0; k < trials; ++k) {
      std::this_thread::sleep_for(std::chrono::microseconds(20000 + random() % 30000));
      const auto called = Clock::now();
      kit.sample_play(static_cast<int16_t>(kit.music_channels() + 1 + k % 8), 98, 9400, 64, 255);
      // The kit mixes under the device's lock, which the call took: the next
      // block mixed is the one that carries the effect.
      const uint64_t after_call = kit.blocks_mixed();
      while (kit.blocks_mixed() == after_call) {
        if (Clock::now() - called > std::chrono::seconds(1)) {
          std::fprintf(stderr, "no block mixed within a second: the output stopped\n");
          return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - called).count());
    }
    report(stage ? "in a stage" : "outside a stage", ms, kit.block_frames());
  }
  kit.music_stop();
  kit.sound_output_stop();
  kit.music_module_free();
  kit.sound_driver_free();
  SDL_Quit();
  return 0;
}

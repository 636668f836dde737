// A battle frame takes nothing from the heap: every table, text and trace it
// uses is made before the first frame, or at the latest in the first few.
// This program counts every allocation while the frames run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "backends/timeline/game_machine.h"
#include "battle/stage.h"
#include "core/game.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "shell/start_up.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace varko {
namespace {

// Plays what it is given but keeps no record: the recording kit of the
// other tests would allocate for every effect.
class QuietKit : public RecordingSoundKit {
 public:
  void sample_play(int16_t, int16_t, int32_t, int16_t, int16_t) override {}
};

struct Battle : GameMachine<QuietKit> {
  explicit Battle(int stage) {
    clock.set_end_time(3600.0);
    store_tuning(game.tuning);
    game.screen().set_mode(13);
    game.keys().keyboard_install();
    game.menu.game_mode = "ON";
    game.menu.life_setting = 40;
    game.menu.guns_setting = 19;
    game.menu.solo_life = 25;
    game.menu.player_guns = 12;
    game.sound.sound_on = 1;
    game.battle.stage = static_cast<float>(stage - 1);
    clock.tap(clock.now(), scan::kEnter);
    stage_start(game);
    // Nobody wins: the frames go on as long as the test wants.
    game.battle.player.life = 30000;
    for (int i = 1; i <= stage; ++i) game.battle.planes(i).life = 30000;
    game.counters.trap_armed = true;
    // The gun fires and the plane turns all the while.
    game.keys().feed_scan_byte(scan::kEnd);
    game.keys().feed_scan_byte(scan::kLeft);
  }

  // Allocations in the frames after the first few.
  long allocations_in_frames(int warm_up, int frames) {
    for (int n = 0; n < warm_up; ++n) run_frame(game);
    allocations = 0;
    counting = true;
    for (int n = 0; n < frames; ++n) run_frame(game);
    counting = false;
    return allocations.load();
  }
};

TEST(FrameAllocation, NoFrameTakesFromTheHeap) {
  for (const int stage : {1, 5, 50}) {
    Battle battle(stage);
    EXPECT_EQ(battle.allocations_in_frames(20, 300), 0) << "stage " << stage;
  }
}

}  // namespace
}  // namespace varko

#pragma once
// One run's pieces, built in the one order they need each other: the sound
// kit and the clock, the platform on them, the game on the platform. Every
// backend, test, benchmark and driver builds its run with this.
//
//   GameMachine<RecordingSoundKit> run;                       owns both
//   GameMachine<CountingSoundKit, SoakHost> run(mode, ...);   the clock's arguments
//   GameMachine<SoundKit&, Clock&> run(kit, clock);           borrows both
//
// A clock on the virtual timeline is handed the platform's keys. With
// kHeldBack the game hears the kit through a HeldBackSoundKit, for clocks
// that rewind.
#include <type_traits>
#include <utility>

#include "backends/timeline/virtual_clock.h"
#include "core/game.h"
#include "platform/held_back_kit.h"
#include "platform/platform.h"
#include "platform/sound_kit.h"

namespace varko {

enum class SoundPath { kDirect, kHeldBack };

template <typename Kit, typename ClockType = VirtualClock, SoundPath kPath = SoundPath::kDirect>
struct GameMachine {
  template <typename... ClockArgs>
  requires(!std::is_reference_v<Kit>) explicit GameMachine(ClockArgs&&... clock_args)
      : clock(std::forward<ClockArgs>(clock_args)...) {}

  template <typename... ClockArgs>
  requires(std::is_reference_v<Kit>) explicit GameMachine(Kit kit, ClockArgs&&... clock_args)
      : sound(kit), clock(std::forward<ClockArgs>(clock_args)...) {}

  GameMachine(const GameMachine&) = delete;
  GameMachine& operator=(const GameMachine&) = delete;

  Kit sound;
  ClockType clock;
  HeldBackSoundKit held_back{sound, clock};
  Platform platform{clock,
                    kPath == SoundPath::kHeldBack ? static_cast<SoundKit&>(held_back) : static_cast<SoundKit&>(sound)};
  Game game{platform};

 private:
  // Runs once the members are built: the keys the timeline delivers go to
  // the platform's table.
  struct KeysToTimeline {
    explicit KeysToTimeline(GameMachine& machine) {
      if constexpr (std::is_base_of_v<VirtualClock, std::remove_reference_t<ClockType>>)
        machine.clock.set_keys(machine.platform.keys);
    }
  } keys_to_timeline_{*this};
};

}  // namespace varko

#pragma once
// What each step of the game costs in virtual time. The original ran flat out
// on a slow machine; these figures give back the pace it had there.
namespace varko::pacing {

// One display refresh of the original screen.
constexpr double kDisplayFrame = 1.0 / 70.0;
// One empty busy-loop count: 450 of them make a display frame, so the battle
// frame at stage 1 (450 passes) lasts two refreshes.
constexpr double kBusyCount = kDisplayFrame / 450.0;
// One step of a fade or of the title animation.
constexpr double kShellStep = kDisplayFrame;
// One palette write inside a hit, destruction or game-over flash.
constexpr double kFlashWrite = 0.001;
// One pass of a loop that polls keys (menu, waits, name entry).
constexpr double kPollPass = kDisplayFrame;
// The base of a battle frame, before its busy wait.
constexpr double kBattleFrame = kDisplayFrame;

constexpr double busy_loop(double counts) { return counts > 0 ? counts * kBusyCount : 0.0; }

}  // namespace varko::pacing

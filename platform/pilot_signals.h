#pragma once
// What the game tells the machine about its human pilots: how many fly in
// the game under way, and each hit one takes. A backend may follow them (a
// gamepad flies the right plane, shakes when its pilot is hit); the game
// never reads them back, so runs stay the same with or without a listener.
#include <array>
#include <atomic>
#include <cstdint>

namespace varko {

class PilotSignals {
 public:
  // 1 in "Head vs CPU", 2 when a second human flies.
  void set_human_pilots(int count) { human_pilots_.store(count == 1 ? 1 : 2); }
  int human_pilots() const { return human_pilots_.load(); }

  // pilot 1 is the player, pilot 2 the second human.
  void pilot_hit(int pilot) {
    if (pilot == 1 || pilot == 2) hits_[static_cast<std::size_t>(pilot - 1)].fetch_add(1);
  }
  uint32_t hits(int pilot) const {
    return pilot == 1 || pilot == 2 ? hits_[static_cast<std::size_t>(pilot - 1)].load() : 0;
  }

 private:
  std::atomic<int> human_pilots_{2};
  std::array<std::atomic<uint32_t>, 2> hits_{};
};

}  // namespace varko

#pragma once
// The keyboard as a table of key states by set-1 scan code. Backends feed raw
// scan bytes through feed_scan_byte; the game asks key_once and key_held.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace varko {

// Scan codes the game reads.
namespace scan {
constexpr int kEsc = 1, kTab = 15, kEnter = 28, kSpace = 57;
constexpr int kQ = 16, kW = 17, kE = 18, kR = 19, kT = 20, kY = 21, kU = 22, kI = 23, kO = 24, kP = 25;
constexpr int kA = 30, kS = 31, kD = 32, kF = 33, kG = 34, kH = 35, kJ = 36, kK = 37, kL = 38;
constexpr int kZ = 44, kX = 45, kC = 46, kV = 47, kB = 48, kN = 49, kM = 50;
constexpr int kUp = 72, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81;
}  // namespace scan

// The key table as a rollback puts it back.
struct KeyTableState {
  std::array<uint8_t, 128> entries{};
  bool installed = false;
  bool letter_entry = false;
};

class KeyboardState {
 public:
  // Entry values.
  static constexpr uint8_t kUpState = 0, kNewPress = 1, kReported = 3;

  // Where key bytes go while the game's handler is not installed.
  using SystemHandler = std::function<void(uint8_t)>;

  KeyboardState();

  void keyboard_install();
  void keyboard_remove();
  bool installed() const { return installed_.load(); }
  void set_system_handler(SystemHandler handler) { system_handler_ = std::move(handler); }

  // 1 when the key has a press not yet reported, marking it reported in the
  // same atomic step; 0 otherwise.
  int key_once(int scan);
  // 1 while the key is down.
  int key_held(int scan) const;

  // The one entry point for key events: one raw set-1 byte, make or break.
  void feed_scan_byte(uint8_t byte);

  uint8_t entry(int scan) const;

  // Entry by entry: each is an atomic of its own. The system handler is not
  // part of it; the battle never changes it.
  void save_state(KeyTableState& state) const;
  void restore_state(const KeyTableState& state);

  // Said by the name entry while it waits for letters: a backend may then
  // take a letter key by the letter its keycap shows in the player's layout
  // rather than by its place. What reaches the table is still scan codes.
  void set_letter_entry(bool waiting) { letter_entry_.store(waiting); }
  bool letter_entry() const { return letter_entry_.load(); }

 private:
  std::array<std::atomic<uint8_t>, 128> table_;
  std::atomic<bool> installed_{false};
  std::atomic<bool> letter_entry_{false};
  SystemHandler system_handler_;
  SystemHandler saved_handler_;
};

}  // namespace varko

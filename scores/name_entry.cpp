#include <array>
#include <string>

#include "platform/keyboard.h"
#include "platform/pacing.h"
#include "scores/player_status.h"

namespace varko {

namespace {

// The letter keys in alphabetical order: several letters caught in one pass
// go in as A..Z, whatever order they were typed in.
constexpr std::array<int, 26> kLetterKeys = {scan::kA, scan::kB, scan::kC, scan::kD, scan::kE, scan::kF, scan::kG,
                                             scan::kH, scan::kI, scan::kJ, scan::kK, scan::kL, scan::kM, scan::kN,
                                             scan::kO, scan::kP, scan::kQ, scan::kR, scan::kS, scan::kT, scan::kU,
                                             scan::kV, scan::kW, scan::kX, scan::kY, scan::kZ};

// Letters by their keycaps for as long as the entry runs, however it ends.
class LetterEntry {
 public:
  explicit LetterEntry(KeyboardState& keys) : keys_(keys) { keys_.set_letter_entry(true); }
  ~LetterEntry() { keys_.set_letter_entry(false); }
  LetterEntry(const LetterEntry&) = delete;
  LetterEntry& operator=(const LetterEntry&) = delete;

 private:
  KeyboardState& keys_;
};

}  // namespace

std::string enter_name(Game& game) {
  auto& screen = game.screen();
  auto& keys = game.keys();
  const LetterEntry letters(keys);
  std::string name = "_";
  std::string shown = "ZZTEMP";
  for (;;) {
    if (name != shown) {
      screen.locate(17, 22);
      screen.print_text(name, true);
      shown = name;
    }
    // The pass's time, between its drawing and its reads: a letter typed
    // meanwhile shows at the next pass.
    game.elapse(pacing::kPollPass);
    name.pop_back();
    for (int letter = 0; letter < 26; ++letter) {
      if (keys.key_once(kLetterKeys[static_cast<std::size_t>(letter)])) name.push_back(static_cast<char>('A' + letter));
    }
    name.push_back('_');
    if (keys.key_once(scan::kEnter)) break;
  }
  name.pop_back();
  return name;
}

}  // namespace varko

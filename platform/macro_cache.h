#pragma once
// What a macro text did, kept so that the same text need not be read again.
// The battle draws every plane twice a frame from texts that differ only by
// heading and colour, so the same few hundred texts come round frame after
// frame. A text's trace holds its lines relative to the pen it started from
// and the state it leaves; replaying it from another whole-pixel start draws
// exactly the lines that reading the text again would draw, because every
// step of a relative move depends only on the fractions of the pen, not on
// its whole position.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace varko {

struct MacroTrace {
  static constexpr int kMaxLines = 32;
  // The pen may start anywhere within this of the origin and the text may
  // take it this far from its start: well inside the 16 bits of the pen, so
  // that it never meets the edge of their range and stops there.
  static constexpr int kStartRange = 16384;
  static constexpr int kReach = 4096;

  struct Line {
    int16_t x1, y1, x2, y2;  // from the starting pen's whole position
    uint8_t colour;
  };

  // Only a text that sets scale, turn and colour before it uses them is
  // traced; what it needs beyond those is the pen's fractions at the start.
  uint8_t start_fx = 128, start_fy = 128;
  // What the text leaves: the pen, and those settings it gives itself.
  int16_t end_dx = 0, end_dy = 0;
  uint8_t end_fx = 128, end_fy = 128;
  bool sets_scale = false, sets_turn = false, sets_colour = false;
  int scale = 0;
  float angle = 0, a = 1, b = 0, c = 0;
  uint8_t colour = 0;
  int line_count = 0;
  std::array<Line, kMaxLines> lines;
};

// A fixed number of traces by text, two to a set; a new text takes the place
// of the one used less lately. The room is taken once, at the first text
// kept, and a copy of the screen starts with none.
class MacroCache {
 public:
  static constexpr std::size_t kMaxText = 160;

  MacroCache() = default;
  MacroCache(const MacroCache&) {}
  MacroCache& operator=(const MacroCache&) {
    clear();
    return *this;
  }
  MacroCache(MacroCache&&) noexcept = default;
  MacroCache& operator=(MacroCache&&) noexcept = default;

  static uint64_t hash(std::string_view text);
  // The trace kept for text, or null.
  const MacroTrace* find(std::string_view text, uint64_t hash);
  void store(std::string_view text, uint64_t hash, const MacroTrace& trace);
  void clear();

 private:
  static constexpr std::size_t kSets = 1024;
  struct Slot {
    std::array<char, kMaxText> text;
    MacroTrace trace;
  };
  // What a look-up reads first sits together at the head of the set.
  struct Set {
    std::array<uint64_t, 2> hash{};
    std::array<uint16_t, 2> length{};  // 0: empty
    uint8_t older = 0;                 // the way to give up next
    std::array<Slot, 2> ways;
  };
  std::unique_ptr<Set[]> sets_;
};

}  // namespace varko

#pragma once
// The 320 by 200 screen of palette indices with its 256-entry palette, the
// 40 by 25 text grid over it, the drawing primitives, number formatting and
// the vector-shape macro interpreter. Every pixel the game draws goes
// through here.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/macro_cache.h"
#include "platform/numbers.h"

namespace varko {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kTextRows = 25;
constexpr int kTextColumns = 40;
// A pixel of mode 13 is 256/213 times taller than wide.
constexpr float kAspect = 213.0f / 256.0f;

struct PaletteEntry {
  uint8_t r = 0, g = 0, b = 0;  // 6-bit levels, 0..63
  bool operator==(const PaletteEntry&) const = default;
};
using Palette = std::array<PaletteEntry, 256>;

// The standard VGA BIOS palette of mode 13h.
const Palette& default_palette();
// The 8 by 8 code page 437 glyph of a character: 8 rows, bit 7 leftmost.
const std::array<uint8_t, 8>& font_glyph(uint8_t code);

// The drawing position shared by the point-taking operations and the macros:
// whole pixels plus fractions in 1/256 pixel.
struct Pen {
  int16_t x = 0, y = 0;
  uint8_t fx = 128, fy = 128;
  bool operator==(const Pen&) const = default;
};

// What the macro interpreter keeps between texts.
struct MacroState {
  int scale = 0;  // 0: unscaled
  bool angle_on = false;
  float angle = 0;
  float a = 1, b = 0, c = 0;  // turn coefficients
  uint8_t colour = 15;
  bool blind = false, no_update = false;
};

// What a rollback puts back: every pixel and palette entry, and every
// setting the next drawing goes on from. The macro traces are left out: they
// draw the same pixels whatever came before.
struct ScreenState {
  int mode = 0;
  std::array<uint8_t, kScreenWidth * kScreenHeight> pixels{};
  Palette palette{};
  int row = 1, column = 1;
  int text_colour = 15;
  Pen pen;
  MacroState macro;
};

// One value for print_using: a number or a string.
using UsingValue = std::variant<float, std::string_view>;

class Screen {
 public:
  Screen();

  // 13 (graphics), 12 (leaves graphics) or 0 (text). Mode 13 while mode 13
  // is active changes nothing; a real change resets screen, palette, cursor,
  // text colour, pen fractions and macro state.
  void set_mode(int mode);
  int mode() const { return mode_; }

  void clear_screen();
  // value = red + 256 * green + 65536 * blue, each level 0..63.
  void set_palette_entry(int index, int32_t value);
  void set_text_colour(int colour);
  void locate(int row, int column);
  void print_text(std::string_view text, bool line_end);
  void print_number(float value, bool line_end);
  static std::string number_text(float value);
  void print_using(std::string_view format, std::initializer_list<UsingValue> values, bool line_end);

  void set_pixel(float x, float y, int colour);
  void draw_line(float x1, float y1, float x2, float y2, int colour);
  void fill_box(float x1, float y1, float x2, float y2, int colour);
  // Inline for the common ring, small and wholly on the screen: the lasers
  // and gun shots draw a few thousand of radius 1 a frame.
  void draw_circle(float cx, float cy, float radius, int colour) {
    ++changes_;
    const long x0 = coord(cx), y0 = coord(cy);
    const double rounded = round_half_even(static_cast<double>(radius));  // NaN stays NaN and fails below
    if (mode_ != 0 && ring_table_on_ && colour >= 0 && colour <= 255 && rounded >= 0 && rounded <= kSmallRings - 1) {
      const long r = static_cast<long>(rounded);
      const SmallRing& ring = small_rings[static_cast<std::size_t>(r)];
      if (ring.first != nullptr &&
          static_cast<unsigned long>(x0 - r) <= static_cast<unsigned long>(kScreenWidth - 1 - 2 * r) &&
          static_cast<unsigned long>(y0 - ring.max_dy) <=
              static_cast<unsigned long>(kScreenHeight - 1 - 2 * ring.max_dy)) {
        uint8_t* const centre = pixels_.data() + y0 * kScreenWidth + x0;
        for (const int32_t* at = ring.first; at != ring.last; ++at) centre[*at] = static_cast<uint8_t>(colour);
        set_pen(x0, y0);
        return;
      }
    }
    draw_any_circle(cx, cy, radius, colour);
  }
  // The offsets from the centre of the pixels of every small ring; filled
  // in at start-up.
  static constexpr int kSmallRings = 64;
  struct SmallRing {
    const int32_t* first = nullptr;
    const int32_t* last = nullptr;
    long max_dy = 0;
  };
  static std::array<SmallRing, kSmallRings> small_rings;
  void flood_fill(float x, float y, int colour);
  int read_pixel(float x, float y) const;

  // Interprets a drawing macro text.
  void draw_macro(std::string_view text);

  // Two shortcuts that draw exactly what the plain ways draw, only faster: a
  // table of the runs of every small ring, and traces of the macro texts
  // already read. Both are on; tests turn them off to compare.
  void set_shortcuts(bool ring_table, bool macro_cache);

  void save_state(ScreenState& state) const;
  // Counts as a change of every pixel and of the palette: the counters only
  // ever go forward, so whoever shows the screen shows it again.
  void restore_state(const ScreenState& state);

  // State, for the backends and tests.
  const std::array<uint8_t, kScreenWidth * kScreenHeight>& pixels() const { return pixels_; }
  uint8_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y * kScreenWidth + x)]; }
  const Palette& palette() const { return palette_; }
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  int text_colour() const { return text_colour_; }
  const Pen& pen() const { return pen_; }
  const MacroState& macro_state() const { return macro_; }
  // Bumped by every palette write, so a backend knows when to re-upload.
  uint64_t palette_serial() const { return palette_serial_; }
  // Bumped by every operation that writes pixels or the palette (also when
  // it writes what was there): while it stands still, nothing changed.
  uint64_t change_count() const { return changes_ + palette_serial_; }

 private:
  // Inline, as the drawing calls come by the thousand a frame.
  void require_graphics() const {
    if (mode_ == 0) not_in_graphics();
  }
  [[noreturn]] static void not_in_graphics();
  void plot(long x, long y, uint8_t colour);
  void line_pixels(long x1, long y1, long x2, long y2, uint8_t colour);
  void line_on_screen(int x1, int y1, int x2, int y2, uint8_t colour);
  void put_char(uint8_t code);
  void next_row();
  void put_text_raw(std::string_view text);
  void reset_for_mode();
  // Reads a macro text, drawing as it goes; with a trace given, also notes
  // what the text did and says whether the trace can stand for it.
  bool read_macro(std::string_view text, MacroTrace* trace);
  void replay_macro(const MacroTrace& trace);
  friend class MacroRun;  // one reading of a macro text, its steps by name
  void set_pen(long x, long y) { pen_ = Pen{to_pen(x), to_pen(y), 128, 128}; }
  // The pen keeps to 16 bits, held at the ends of their range.
  static int16_t to_pen(long v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
  void span(long y, long x1, long x2, uint8_t colour);
  void scroll_up();
  // Far enough off the screen to draw nothing there, near enough that the line
  // arithmetic stays well inside 64 bits.
  static constexpr long kFar = 1L << 29;
  // A real coordinate to a whole pixel, far-off values held at a safe distance.
  // Inline: every drawing call rounds two to four of them.
  static long coord(float value) {
    constexpr double kFarReal = static_cast<double>(kFar);
    if (value != value) return kFar;  // NaN
    double held = value;
    held = held < -kFarReal ? -kFarReal : held;
    held = held > kFarReal ? kFarReal : held;
    return static_cast<long>(round_half_even(held));
  }
  // The ring of a circle by the rule of draw_circle, clipped row by row:
  // worked out anew, or taken from the table of small rings. Kept out of
  // line, so that the common ring, small and wholly on the screen, stays
  // short.
  void draw_any_circle(float cx, float cy, float radius, int colour);
  [[gnu::noinline]] void ring_by_rows(long x0, long y0, long radius, uint8_t colour);
  [[gnu::noinline]] void ring_by_runs(long x0, long y0, long radius, uint8_t colour);

  int mode_ = 0;
  std::array<uint8_t, kScreenWidth * kScreenHeight> pixels_{};
  Palette palette_{};
  uint64_t palette_serial_ = 0;
  uint64_t changes_ = 0;
  int row_ = 1, column_ = 1;
  int text_colour_ = 15;
  Pen pen_;
  MacroState macro_;
  bool ring_table_on_ = true;
  bool macro_cache_on_ = true;
  MacroCache macro_cache_;
  // Pending spans of the flood fill, kept between calls so a fill allocates
  // nothing: the run x1..x2 of row y, reached going in direction dy.
  struct Seed {
    int16_t x1, x2, y, dy;
  };
  std::vector<Seed> fill_stack_;
};

}  // namespace varko

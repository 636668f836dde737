// Drawing macros from arbitrary text. The pieces of an input (split at NUL
// bytes) are drawn one after another on the same screen, as the game draws
// its texts, so that one text meets the pen and macro state another left.
// A malformed text must be "Illegal function call" and nothing else, and
// whatever a text did, the pen and the macro state stay ones the game can
// draw from. A second screen draws every piece the plain way, without the
// traces of texts already read: both must end with the same pixels, pen and
// macro state, and fail alike.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/run_error.h"
#include "platform/screen.h"

namespace {

void check_state(const varko::Screen& screen, int row, int column, uint64_t palette_serial) {
  const varko::MacroState& macro = screen.macro_state();
  FUZZ_CHECK(macro.scale >= 0 && macro.scale <= 255);
  // A prefix lasts until its move: no text leaves one pending.
  FUZZ_CHECK(!macro.blind && !macro.no_update);
  if (macro.angle_on) {
    FUZZ_CHECK(macro.angle >= 0 && macro.angle <= 360);
    FUZZ_CHECK(std::isfinite(macro.a) && std::isfinite(macro.b) && std::isfinite(macro.c));
    FUZZ_CHECK(std::fabs(macro.a) <= 1.0f && std::fabs(macro.b) <= 1.0f && std::fabs(macro.c) <= 1.21f);
  }
  // Macros draw; they never touch the text grid or the palette.
  FUZZ_CHECK(screen.cursor_row() == row && screen.cursor_column() == column);
  FUZZ_CHECK(screen.palette_serial() == palette_serial);
  FUZZ_CHECK(screen.mode() == 13);
}

// The outcome of one text: 0, or the error number.
template <typename Draw>
int outcome(Draw draw) {
  try {
    draw();
  } catch (const varko::RunError& error) {
    FUZZ_CHECK(error.code() == varko::kIllegalFunctionCall);
    return error.code();
  } catch (...) {
    varko::fuzz::fault("draw_macro threw something other than a run-time error");
  }
  return 0;
}

void check_same(const varko::Screen& fast, const varko::Screen& plain) {
  FUZZ_CHECK(fast.pixels() == plain.pixels());
  FUZZ_CHECK(fast.pen() == plain.pen());
  const varko::MacroState &a = fast.macro_state(), &b = plain.macro_state();
  FUZZ_CHECK(a.scale == b.scale && a.angle_on == b.angle_on && a.angle == b.angle && a.a == b.a && a.b == b.b &&
             a.c == b.c && a.colour == b.colour && a.blind == b.blind && a.no_update == b.no_update);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static varko::Screen screen;
  static varko::Screen plain = [] {
    varko::Screen s;
    s.set_shortcuts(false, false);
    return s;
  }();
  for (varko::Screen* s : {&screen, &plain}) {
    s->set_mode(12);  // a real mode change: fresh pixels, pen and macro state
    s->set_mode(13);
  }
  const int row = screen.cursor_row(), column = screen.cursor_column();
  const uint64_t palette_serial = screen.palette_serial();

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const std::size_t cut = rest.find('\0');
    const std::string_view text = rest.substr(0, cut);
    const int fast_outcome = outcome([&] { screen.draw_macro(text); });
    const int plain_outcome = outcome([&] { plain.draw_macro(text); });
    FUZZ_CHECK(fast_outcome == plain_outcome);
    check_same(screen, plain);
    check_state(screen, row, column, palette_serial);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return 0;
}

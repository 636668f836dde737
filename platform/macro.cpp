// The drawing macro language: one-letter commands that move the pen and draw
// lines as they go, with a scale and a turn for every relative move. Shapes
// are read straight from the text and each line is drawn as its command is
// read, so nothing is built or allocated per text.
#include <array>
#include <cmath>
#include <cstdint>

#include "platform/numbers.h"
#include "platform/run_error.h"
#include "platform/screen.h"

namespace varko {
namespace {

constexpr int kEnd = -1;

// The turn coefficients of every whole angle 0..360, single precision as the
// game keeps them. Computed once: a frame asks for two turns per plane.
struct Turn {
  float a, b, c;
};

const std::array<Turn, 361>& turn_table() {
  static const std::array<Turn, 361> table = [] {
    std::array<Turn, 361> t{};
    for (int angle = 0; angle <= 360; ++angle) {
      const float theta = static_cast<float>(angle) * 0.017453292f;
      const float s = static_cast<float>(std::sin(static_cast<double>(theta)));
      const float c = static_cast<float>(std::cos(static_cast<double>(theta)));
      t[static_cast<std::size_t>(angle)] = Turn{c, -s * kAspect, s / kAspect};
    }
    return t;
  }();
  return table;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A command letter in lower case; anything else stays as it is.
int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The macro text from left to right; blanks are skipped between all items.
struct MacroReader {
  const char* at;
  const char* end;

  void skip_blanks() {
    while (at != end && (*at == ' ' || *at == '\t')) ++at;
  }
  // The next character after blanks, or kEnd.
  int peek() {
    skip_blanks();
    return at == end ? kEnd : static_cast<unsigned char>(*at);
  }
  bool number_ahead() {
    const int c = peek();
    return c == '+' || c == '-' || is_digit(c);
  }
  // Any run of "+" or one "-", then up to four digits; a fifth digit only as
  // the very last character of the text. A sign without digits is malformed.
  bool read_number(int32_t& value) {
    skip_blanks();
    return read_number_here(value);
  }
  // The same with the blanks in front already skipped.
  bool read_number_here(int32_t& value) {
    bool negative = false;
    if (at != end && *at == '-') {
      negative = true;
      ++at;
      skip_blanks();
    } else {
      while (at != end && (*at == '+' || *at == ' ' || *at == '\t')) ++at;
    }
    const char* const first = at;
    int32_t v = 0;
    while (at != end && is_digit(*at) && at - first < 5) v = v * 10 + (*at++ - '0');
    if (at == first || (at - first == 5 && at != end)) return false;
    value = negative ? -v : v;
    return true;
  }
};

// A malformed text: what it drew stays, the pending prefixes go.
[[noreturn]] void macro_fault(MacroState& macro) {
  macro.blind = false;
  macro.no_update = false;
  raise_error(kIllegalFunctionCall);
}

// The pen keeps to 16 bits; a move past that stops at the edge of the range
// rather than wrapping round to the far side.
int16_t clamp16(int64_t v) {
  if (v < INT16_MIN) return INT16_MIN;
  if (v > INT16_MAX) return INT16_MAX;
  return static_cast<int16_t>(v);
}

// One turned coordinate p * u + q * v in 1/256 pixel, rounded half to even.
// Double gives the extended-precision result everywhere but right at a tie,
// where the long double sum decides.
int64_t turned_step(double p, float u, double q, float v) {
  const double t = (p * u + q * v) * 256.0;
  const double r = round_half_even(t);
  if (0.5 - std::fabs(t - r) > 1e-4) return static_cast<int64_t>(r);
  return std::llrint((static_cast<long double>(p) * u + static_cast<long double>(q) * v) * 256.0L);
}

// Notes what one text does while it is read, as long as the text stays one
// that a trace can stand for.
struct MacroTracer {
  MacroTrace* trace;  // null: not tracing
  int16_t x0, y0;     // the pen's whole position at the start

  bool on() const { return trace != nullptr; }
  void stop() { trace = nullptr; }
  static bool near(int64_t d) { return d >= -MacroTrace::kReach && d <= MacroTrace::kReach; }
  // A relative move reads the scale and the turn.
  void move() {
    if (on() && !(trace->sets_scale && trace->sets_turn)) stop();
  }
  void line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint8_t colour) {
    if (!on()) return;
    x1 -= x0, y1 -= y0, x2 -= x0, y2 -= y0;
    if (!trace->sets_colour || trace->line_count == MacroTrace::kMaxLines || !near(x1) || !near(y1) || !near(x2) ||
        !near(y2))
      return stop();
    trace->lines[static_cast<std::size_t>(trace->line_count++)] = MacroTrace::Line{
        static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2), static_cast<int16_t>(y2), colour};
  }
  void pen(int64_t x, int64_t y) {
    if (on() && (!near(x - x0) || !near(y - y0))) stop();
  }
};

bool within_start_range(const Pen& pen) {
  return pen.x >= -MacroTrace::kStartRange && pen.x <= MacroTrace::kStartRange && pen.y >= -MacroTrace::kStartRange &&
         pen.y <= MacroTrace::kStartRange;
}

// A text that opens with an absolute move, as the move to a plane's place
// does, draws wherever its numbers say: no trace could stand for it, so it is
// not looked for.
bool opens_with_absolute_move(std::string_view text) {
  MacroReader in{text.data(), text.data() + text.size()};
  int c = lower(in.peek());
  while (c == 'b' || c == 'n') {
    ++in.at;
    c = lower(in.peek());
  }
  if (c != 'm') return false;
  ++in.at;
  c = in.peek();
  return c != '+' && c != '-';
}

}  // namespace

void Screen::set_shortcuts(bool ring_table, bool macro_cache) {
  ring_table_on_ = ring_table;
  macro_cache_on_ = macro_cache;
  if (!macro_cache) macro_cache_.clear();
}

void Screen::draw_macro(std::string_view text) {
  ++changes_;
  require_graphics();
  const bool traceable = macro_cache_on_ && !text.empty() && text.size() <= MacroCache::kMaxText && !macro_.blind &&
                         !macro_.no_update && within_start_range(pen_) && !opens_with_absolute_move(text);
  if (!traceable) {
    read_macro(text, nullptr);
    return;
  }
  const uint64_t hash = MacroCache::hash(text);
  if (const MacroTrace* trace = macro_cache_.find(text, hash);
      trace != nullptr && trace->start_fx == pen_.fx && trace->start_fy == pen_.fy) {
    replay_macro(*trace);
    return;
  }
  MacroTrace trace;
  trace.start_fx = pen_.fx;
  trace.start_fy = pen_.fy;
  // Kept only when the whole text has been read without fault.
  if (read_macro(text, &trace)) macro_cache_.store(text, hash, trace);
}

void Screen::replay_macro(const MacroTrace& trace) {
  const long x0 = pen_.x, y0 = pen_.y;
  for (int i = 0; i < trace.line_count; ++i) {
    const MacroTrace::Line& line = trace.lines[static_cast<std::size_t>(i)];
    line_pixels(x0 + line.x1, y0 + line.y1, x0 + line.x2, y0 + line.y2, line.colour);
  }
  pen_ =
      Pen{static_cast<int16_t>(x0 + trace.end_dx), static_cast<int16_t>(y0 + trace.end_dy), trace.end_fx, trace.end_fy};
  MacroState& m = macro_;
  if (trace.sets_scale) m.scale = trace.scale;
  if (trace.sets_turn) {
    m.angle_on = true;
    m.angle = trace.angle;
    m.a = trace.a;
    m.b = trace.b;
    m.c = trace.c;
  }
  if (trace.sets_colour) m.colour = trace.colour;
}

// One reading of a macro text: each command read, then done by its step.
class MacroRun {
 public:
  MacroRun(Screen& screen, std::string_view text, MacroTrace* trace)
      : screen_(screen),
        m_(screen.macro_),
        in_{text.data(), text.data() + text.size()},
        tracer_{trace, screen.pen_.x, screen.pen_.y} {}

  bool run() {
    for (;;) {
      in_.skip_blanks();
      if (in_.at == in_.end) break;
      const int command = lower(static_cast<unsigned char>(*in_.at++));
      switch (command) {
        // clang-format off
        case 'u': case 'd': case 'l': case 'r':
        case 'e': case 'f': case 'g': case 'h':
          // clang-format on
          direction(command);
          break;
        case 'm': move_to(); break;
        case 'b': m_.blind = true; break;
        case 'n': m_.no_update = true; break;
        case 'c': colour(); break;
        case 's': scale(); break;
        case 't': turn(); break;
        default: macro_fault(m_);
      }
    }
    // A prefix with no move after it: the text ended inside a command.
    if (m_.blind || m_.no_update) macro_fault(m_);
    return finish_trace();
  }

 private:
  // U, D, L, R, E, F, G, H with an optional count: a relative move.
  void direction(int command) {
    int32_t n = 1;
    if (in_.number_ahead() && !in_.read_number_here(n)) macro_fault(m_);
    int32_t dx = 0, dy = 0;
    switch (command) {
      // clang-format off
      case 'u': dy = -n; break;
      case 'd': dy = n; break;
      case 'l': dx = -n; break;
      case 'r': dx = n; break;
      case 'e': dx = n; dy = -n; break;
      case 'f': dx = n; dy = n; break;
      case 'g': dx = -n; dy = n; break;
      default: dx = -n; dy = -n; break;
        // clang-format on
    }
    relative_move(dx, dy);
  }

  // M x,y: relative with a sign before x, else absolute.
  void move_to() {
    int32_t dx = 0, dy = 0;
    const int first = in_.peek();
    const bool relative = first == '+' || first == '-';
    if (!in_.read_number_here(dx)) macro_fault(m_);
    if (in_.peek() != ',') macro_fault(m_);
    ++in_.at;
    if (!in_.read_number(dy)) macro_fault(m_);
    if (relative) return relative_move(dx, dy);
    // Absolute: no scale, no turn, and the half-pixel start that makes later
    // turned moves land on the nearest pixel. Where it lands does not follow
    // from where the text started, so no trace.
    tracer_.stop();
    Pen& pen = screen_.pen_;
    if (!m_.blind) screen_.line_pixels(pen.x, pen.y, dx, dy, m_.colour);
    if (!m_.no_update) pen = Pen{clamp16(dx), clamp16(dy), 128, 128};
    m_.blind = m_.no_update = false;
  }

  void colour() {
    int32_t n = 0;
    if (!in_.read_number(n)) macro_fault(m_);
    m_.colour = static_cast<uint8_t>(n & 0xFF);
    if (tracer_.on()) tracer_.trace->sets_colour = true;
  }

  void scale() {
    int32_t n = 0;
    if (!in_.read_number(n) || n < 1 || n > 255) macro_fault(m_);
    m_.scale = n;
    if (tracer_.on()) tracer_.trace->sets_scale = true;
  }

  // TA n: every later relative move turned by n degrees.
  void turn() {
    if (lower(in_.peek()) != 'a') macro_fault(m_);
    ++in_.at;
    int32_t n = 0;
    if (!in_.read_number(n) || n < -360 || n > 360) macro_fault(m_);
    if (n < 0) n += 360;
    const Turn& turn = turn_table()[static_cast<std::size_t>(n)];
    m_.angle_on = true;
    m_.angle = static_cast<float>(n);
    m_.a = turn.a;
    m_.b = turn.b;
    m_.c = turn.c;
    if (tracer_.on()) tracer_.trace->sets_turn = true;
  }

  // A relative move by (dx, dy), scaled and turned, drawn unless blind, the
  // pen moved unless told not to.
  void relative_move(int32_t dx, int32_t dy) {
    tracer_.move();
    if (m_.scale != 0) {
      dx = dx * m_.scale / 4;
      dy = dy * m_.scale / 4;
    }
    Pen& pen = screen_.pen_;
    int64_t nx, ny;
    uint8_t nfx = pen.fx, nfy = pen.fy;
    if (!m_.angle_on) {
      nx = int64_t{pen.x} + dx;
      ny = int64_t{pen.y} + dy;
    } else {
      const double px = dx, py = dy;
      const int64_t sx = turned_step(px, m_.a, py, m_.c);
      const int64_t sy = turned_step(py, m_.a, px, m_.b);
      const int sum_x = nfx + static_cast<int>(sx & 255);
      const int sum_y = nfy + static_cast<int>(sy & 255);
      nx = int64_t{pen.x} + (sx >> 8) + (sum_x >> 8);
      ny = int64_t{pen.y} + (sy >> 8) + (sum_y >> 8);
      nfx = static_cast<uint8_t>(sum_x & 255);
      nfy = static_cast<uint8_t>(sum_y & 255);
    }
    if (!m_.blind) {
      screen_.line_pixels(pen.x, pen.y, static_cast<long>(nx), static_cast<long>(ny), m_.colour);
      tracer_.line(pen.x, pen.y, nx, ny, m_.colour);
    }
    if (!m_.no_update) {
      tracer_.pen(nx, ny);
      pen = Pen{clamp16(nx), clamp16(ny), nfx, nfy};
    }
    m_.blind = m_.no_update = false;
  }

  // What the whole text did, for the cache; false when no trace can stand
  // for it.
  bool finish_trace() {
    if (!tracer_.on()) return false;
    MacroTrace* trace = tracer_.trace;
    const Pen& pen = screen_.pen_;
    trace->end_dx = static_cast<int16_t>(pen.x - tracer_.x0);
    trace->end_dy = static_cast<int16_t>(pen.y - tracer_.y0);
    trace->end_fx = pen.fx;
    trace->end_fy = pen.fy;
    trace->scale = m_.scale;
    trace->angle = m_.angle;
    trace->a = m_.a;
    trace->b = m_.b;
    trace->c = m_.c;
    trace->colour = m_.colour;
    return true;
  }

  Screen& screen_;
  MacroState& m_;
  MacroReader in_;
  MacroTracer tracer_;
};

bool Screen::read_macro(std::string_view text, MacroTrace* trace) { return MacroRun(*this, text, trace).run(); }

}  // namespace varko

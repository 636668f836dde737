// Formatted printing with formats and values made from arbitrary bytes, and
// the plain number text the score file is written with. Only a run-time
// error may come out, and the text cursor stays on the grid.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/run_error.h"
#include "platform/screen.h"

namespace {

using varko::UsingValue;

// The characters that mean something to a format, and a few that do not.
constexpr std::string_view kFormatAlphabet = "#####..\\\\   %/():,+-$*^A";

std::string make_format(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(48);
  std::string format;
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 48);
  for (std::size_t k = 0; k < length && in.remaining_bytes() > 0; ++k)
    format += kFormatAlphabet[in.ConsumeIntegralInRange<std::size_t>(0, kFormatAlphabet.size() - 1)];
  return format;
}

float make_number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return static_cast<float>(in.ConsumeIntegralInRange<int>(-100000, 100000));  // what the game prints
    case 1: return static_cast<float>(in.ConsumeIntegralInRange<int>(-100000, 100000)) / 8.0f;
    case 2: return in.ConsumeFloatingPoint<float>();
    default: {
      // Any bit pattern: infinities, NaNs, subnormals.
      const uint32_t bits = in.ConsumeIntegral<uint32_t>();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
  }
}

template <std::size_t... I>
void print_with(varko::Screen& screen, std::string_view format, const std::vector<UsingValue>& values, bool line_end,
                std::index_sequence<I...>) {
  screen.print_using(format, {values[I]...}, line_end);
}

void print_values(varko::Screen& screen, std::string_view format, const std::vector<UsingValue>& values,
                  bool line_end) {
  switch (values.size()) {
    case 0: print_with(screen, format, values, line_end, std::make_index_sequence<0>{}); break;
    case 1: print_with(screen, format, values, line_end, std::make_index_sequence<1>{}); break;
    case 2: print_with(screen, format, values, line_end, std::make_index_sequence<2>{}); break;
    case 3: print_with(screen, format, values, line_end, std::make_index_sequence<3>{}); break;
    case 4: print_with(screen, format, values, line_end, std::make_index_sequence<4>{}); break;
    case 5: print_with(screen, format, values, line_end, std::make_index_sequence<5>{}); break;
    case 6: print_with(screen, format, values, line_end, std::make_index_sequence<6>{}); break;
    default: print_with(screen, format, values, line_end, std::make_index_sequence<7>{}); break;
  }
}

void check_cursor(const varko::Screen& screen) {
  FUZZ_CHECK(screen.cursor_row() >= 1 && screen.cursor_row() <= varko::kTextRows);
  FUZZ_CHECK(screen.cursor_column() >= 1 && screen.cursor_column() <= varko::kTextColumns + 1);
}

// The score file stores numbers as number_text; a whole number the game can
// reach must read back as itself.
void check_number_text(float value) {
  const std::string text = varko::Screen::number_text(value);
  FUZZ_CHECK(text.size() >= 2);
  FUZZ_CHECK(text[0] == ' ' || text[0] == '-');
  FUZZ_CHECK(text.find_first_of("\r\n,") == std::string::npos);
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e7f) {
    FUZZ_CHECK(std::strtof(text.c_str(), nullptr) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static varko::Screen screen;
  screen.set_mode(12);
  screen.set_mode(13);
  FuzzedDataProvider in(data, size);

  const int rounds = in.ConsumeIntegralInRange<int>(1, 4);
  for (int round = 0; round < rounds; ++round) {
    const int row = in.ConsumeIntegralInRange<int>(1, varko::kTextRows);
    const int column = in.ConsumeIntegralInRange<int>(1, varko::kTextColumns);
    screen.locate(row, column);
    screen.set_text_colour(in.ConsumeIntegral<uint8_t>());
    const std::string format = make_format(in);
    const bool line_end = in.ConsumeBool();

    std::vector<std::string> texts;
    texts.reserve(7);
    std::vector<UsingValue> values;
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 7);
    for (std::size_t k = 0; k < count; ++k) {
      if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
        texts.push_back(in.ConsumeRandomLengthString(24));
        values.emplace_back(std::string_view(texts.back()));
      } else {
        const float value = make_number(in);
        check_number_text(value);
        values.emplace_back(value);
      }
    }

    try {
      print_values(screen, format, values, line_end);
    } catch (const varko::RunError&) {
      // A format without fields, or a value of the wrong kind: the game's
      // own calls never do it, and the trap takes it.
    } catch (...) {
      varko::fuzz::fault("print_using threw something other than a run-time error");
    }
    check_cursor(screen);

    for (const UsingValue& value : values) {
      if (const float* number = std::get_if<float>(&value)) {
        try {
          screen.print_number(*number, in.ConsumeBool());
        } catch (...) {
          varko::fuzz::fault("print_number threw");
        }
        check_cursor(screen);
      }
    }
  }
  return 0;
}

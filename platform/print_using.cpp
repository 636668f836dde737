// Printed numbers: the plain form of PRINT and the fields of PRINT USING.
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/run_error.h"
#include "platform/screen.h"

namespace varko {

namespace {

// A magnitude to seven significant digits: the digits without trailing zeros
// (at least one) and the decimal exponent of the first.
struct Decimal {
  // The value is the first digit, a point, the other digits, times ten to the exponent: 123.4 is
  // "1234" with exponent 2.
  std::string digits;
  int exponent = 0;
};

// Takes finite magnitudes only; both callers turn infinity and NaN away first, as their text has
// no digits at these places.
Decimal seven_digits(double magnitude) {
  char buffer[32];
  // The rounding can carry into the exponent: 9999999.6 becomes 1.000000e+07.
  std::snprintf(buffer, sizeof buffer, "%.6e", magnitude);  // d.dddddde+XX
  Decimal d;
  d.digits.push_back(buffer[0]);
  d.digits.append(buffer + 2, 6);
  // Position 9 is the sign of the exponent, so atoi reads "-03" as -3 and takes three-digit
  // exponents too.
  d.exponent = std::atoi(buffer + 9);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// 1.5e10 gives "1.5E+10" and 1e-9 gives "1E-09": no point after a lone digit, at least two digits
// of exponent.
std::string exponent_form(const Decimal& d) {
  std::string text(1, d.digits[0]);
  if (d.digits.size() > 1) text += '.' + d.digits.substr(1);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "E%c%02d", d.exponent < 0 ? '-' : '+', std::abs(d.exponent));
  return text + buffer;
}

std::string magnitude_text(double magnitude) {
  if (std::isinf(magnitude)) return "INF";
  if (std::isnan(magnitude)) return "NAN";
  // Whole numbers below ten million have at most seven digits and print exactly. Zero leaves here
  // too.
  if (magnitude < 1e7 && magnitude == std::floor(magnitude)) return std::to_string(static_cast<long>(magnitude));
  const Decimal d = seven_digits(magnitude);
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent >= 0 && d.exponent < 7) {
    // Rounding can make a fraction whole: 1199999.875 becomes "12" with exponent 6, and five zeros
    // bring it to "1200000".
    if (count <= d.exponent + 1) return d.digits + std::string(static_cast<std::size_t>(d.exponent + 1 - count), '0');
    return d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1)) + '.' +
           d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
  }
  // The zeros after the point and the digits together may take seven places. 0.05 is "5" with
  // exponent -2 and prints as ".05"; 0.01234567 would need eight, so it prints as "1.234567E-02".
  if (d.exponent < 0 && -d.exponent - 1 + count <= 7)
    return '.' + std::string(static_cast<std::size_t>(-d.exponent - 1), '0') + d.digits;
  return exponent_form(d);
}

// The whole digits of a field: seven significant digits first, then the
// fraction dropped with halves going away from zero.
std::string field_digits(double magnitude) {
  if (!std::isfinite(magnitude)) return magnitude_text(magnitude);
  if (magnitude == 0) return "0";
  const Decimal d = seven_digits(magnitude);
  const int count = static_cast<int>(d.digits.size());
  std::string whole;
  char first_dropped = '0';
  if (d.exponent < 0) {
    whole = "0";
    // With a smaller exponent the first dropped digit is a zero after the point, as in 0.05, and
    // '0' stands.
    if (d.exponent == -1) first_dropped = d.digits[0];
  } else if (count <= d.exponent + 1) {
    whole = d.digits + std::string(static_cast<std::size_t>(d.exponent + 1 - count), '0');
  } else {
    whole = d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
    first_dropped = d.digits[static_cast<std::size_t>(d.exponent + 1)];
  }
  // The carry runs from the right: 99.5 has whole "99" and drops a '5', so both nines turn to
  // zeros and a 1 goes in front, giving "100".
  if (first_dropped >= '5') {
    std::size_t i = whole.size();
    while (i > 0 && whole[i - 1] == '9') whole[--i] = '0';
    if (i == 0)
      whole.insert(whole.begin(), '1');
    else
      ++whole[i - 1];
  }
  return whole;
}

// Right-aligns the rounded whole number; the point is printed with no digits after it. 12.6 in
// "###." gives " 13.", while -123 in "###" is too wide and comes out in full as "%-123".
std::string numeric_field(float value, int hashes, bool point) {
  std::string text = (value < 0 ? "-" : "") + field_digits(std::fabs(static_cast<double>(value)));
  if (point) text += '.';
  const std::size_t width = static_cast<std::size_t>(hashes + (point ? 1 : 0));
  if (text.size() > width) return '%' + text;
  return std::string(width - text.size(), ' ') + text;
}

// Cuts a long text and pads a short one with spaces on the right, so the result has exactly the
// width asked for.
std::string string_field(std::string_view value, std::size_t width) {
  std::string text(value.substr(0, width));
  text.resize(width, ' ');
  return text;
}

struct Field {
  enum Kind { kLiteral, kNumber, kString } kind = kLiteral;
  std::size_t length = 1;  // characters of the format it takes
  int hashes = 0;
  bool point = false;
};

// Needs i inside the format. A backslash with no closing partner after its spaces falls through as
// a literal of length 1, so the caller moves on by at least one character.
Field field_at(std::string_view format, std::size_t i) {
  Field f;
  if (format[i] == '#') {
    std::size_t j = i;
    while (j < format.size() && format[j] == '#') ++j;
    f.kind = Field::kNumber;
    f.hashes = static_cast<int>(j - i);
    if (j < format.size() && format[j] == '.') {
      f.point = true;
      ++j;
    }
    f.length = j - i;
  } else if (format[i] == '\\') {
    std::size_t j = i + 1;
    while (j < format.size() && format[j] == ' ') ++j;
    if (j < format.size() && format[j] == '\\') {
      f.kind = Field::kString;
      f.length = j - i + 1;
    }
  }
  return f;
}

bool has_field(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i)
    if (field_at(format, i).kind != Field::kLiteral) return true;
  return false;
}

}  // namespace

std::string Screen::number_text(float value) {
  return (value < 0 ? "-" : " ") + magnitude_text(std::fabs(static_cast<double>(value)));
}

// Values left over when the format ends start it again, and printing stops at
// the first field that has no value left, as PRINT USING always did.
void Screen::print_using(std::string_view format, std::initializer_list<UsingValue> values, bool line_end) {
  require_graphics();
  // A format without a field uses up no value, so the loop below would start it again for ever.
  if (format.empty() || (values.size() > 0 && !has_field(format))) raise_error(kIllegalFunctionCall);
  const UsingValue* next = values.begin();
  std::size_t i = 0;
  for (;;) {
    if (i == format.size()) {
      if (next == values.end()) break;
      i = 0;
    }
    const Field f = field_at(format, i);
    if (f.kind == Field::kLiteral) {
      put_text_raw(format.substr(i, 1));
    } else {
      // Literals ahead of this field are already out: "# #" with the single value 1 prints "1 "
      // and stops here.
      if (next == values.end()) break;
      if (f.kind == Field::kNumber) {
        const float* number = std::get_if<float>(next);
        if (number == nullptr) raise_error(kTypeMismatch);
        put_text_raw(numeric_field(*number, f.hashes, f.point));
      } else {
        const std::string_view* text = std::get_if<std::string_view>(next);
        if (text == nullptr) raise_error(kTypeMismatch);
        // The length counts both backslashes, so a pair with three spaces between them is five
        // characters wide.
        put_text_raw(string_field(*text, f.length));
      }
      ++next;
    }
    i += f.length;
  }
  if (line_end) next_row();
}

}  // namespace varko

#include "platform/number_text.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

// libstdc++ reads reals with std::from_chars; libc++ before version 17 does not.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define VARKO_FROM_CHARS_READS_REALS 1
#endif

namespace varko {

namespace {

std::size_t digits_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return end - at;
}

bool same_letters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k)
    if ((text[k] | 0x20) != lower[k]) return false;
  return true;
}

// An optional minus, digits with at most one point among them, one digit at
// least; with `exponent`, then optionally e or E, a sign and digits.
bool is_number(std::string_view text, bool exponent) {
  std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  std::size_t digits = digits_at(text, at);
  at += digits;
  if (at < text.size() && text[at] == '.') {
    const std::size_t more = digits_at(text, at + 1);
    digits += more;
    at += 1 + more;
  }
  if (digits == 0) return false;
  if (exponent && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t power = digits_at(text, at);
    if (power == 0) return false;
    at += power;
  }
  return at == text.size();
}

// "inf", "infinity", "nan" or "nan(letters, digits, _)", any case, maybe after a minus.
bool is_special(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  if (same_letters(text, "inf") || same_letters(text, "infinity") || same_letters(text, "nan")) return true;
  if (text.size() < 5 || !same_letters(text.substr(0, 4), "nan(") || text.back() != ')') return false;
  for (const char c : text.substr(4, text.size() - 5)) {
    const bool fits = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
    if (!fits) return false;
  }
  return true;
}

}  // namespace

// strtod reads a point as the decimal point only in the "C" locale, the one
// the game never leaves; like from_chars it rounds to nearest, and says ERANGE
// where from_chars says out of range.
std::optional<double> decimal_value_by_strtod(std::string_view text) {
  if (!is_number(text, false)) return std::nullopt;
  const std::string copy(text);
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<float> real_value_by_strtof(std::string_view text) {
  const bool special = is_special(text);
  if (!special && !is_number(text, true)) return std::nullopt;
  const std::string copy(text);
  errno = 0;
  const float value = std::strtof(copy.c_str(), nullptr);
  if (errno == ERANGE && !special) return std::nullopt;
  return value;
}

std::optional<double> decimal_value(std::string_view text) {
#ifdef VARKO_FROM_CHARS_READS_REALS
  if (!is_number(text, false)) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
#else
  return decimal_value_by_strtod(text);
#endif
}

std::optional<float> real_value(std::string_view text) {
#ifdef VARKO_FROM_CHARS_READS_REALS
  if (!is_special(text) && !is_number(text, true)) return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
#else
  return real_value_by_strtof(text);
#endif
}

}  // namespace varko

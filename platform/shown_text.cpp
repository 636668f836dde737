#include "platform/shown_text.h"

#include <algorithm>

namespace varko {

namespace {

// The length of the UTF-8 character that starts at `at`, or 0 when the bytes
// there are none (a stray continuation, an overlong or cut sequence).
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::string shown_text(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 3);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (c >= 0x80) length = character_length(text, at);
    const bool plain = (c >= 0x20 && c < 0x7F) || length > 1;
    if (length == 0) length = 1;
    const std::size_t width = plain ? length : 1;
    if (out.size() + width > limit) break;
    if (plain) {
      out.append(text.substr(at, length));
    } else {
      out += '?';
    }
    at += length;
  }
  if (at < text.size()) out += "...";
  return out;
}

std::string quoted_text(std::string_view text, std::size_t limit) { return "'" + shown_text(text, limit) + "'"; }

}  // namespace varko

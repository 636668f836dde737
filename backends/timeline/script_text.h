#pragma once
// The small text helpers that the script reader and its score lines share.
#include <algorithm>
#include <string>
#include <string_view>

namespace varko::script_text {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Script text goes back into messages: keep it short and printable.
inline std::string quoted(std::string_view text) {
  std::string out = "'";
  const std::size_t shown = std::min<std::size_t>(text.size(), 40);
  for (std::size_t k = 0; k < shown; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (shown < text.size()) out += "...";
  return out + "'";
}

}  // namespace varko::script_text

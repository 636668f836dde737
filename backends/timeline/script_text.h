#pragma once
// The small text helpers that the script reader and its score lines share.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/shown_text.h"

namespace varko::script_text {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Script text goes back into messages: keep it short.
inline std::string quoted(std::string_view text) { return quoted_text(text, 40); }

}  // namespace varko::script_text

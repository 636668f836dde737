/*
 * Both functions work on bytes alone and keep nothing between calls: one finds where relayed
 * output can be cut, the other condenses a failed run's stderr.
 */
#include "platform/relayed_text.h"

#include <vector>

namespace varko {

std::size_t whole_utf8_length(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // With "a" then E2 82, the lead byte is 2 back but needs 3, so 1 is returned.
    return length > back ? text.size() - back : text.size();
  }
  // Reached after a complete four-byte character, and for stray continuation bytes, which are
  // passed on rather than held back.
  return text.size();
}

std::string failure_box_text(std::string_view said, int status) {
  constexpr std::size_t kLines = 12, kBytes = 1500;
  std::vector<std::string_view> lines;
  while (!said.empty()) {
    const std::size_t end = said.find('\n');
    std::string_view line = said.substr(0, end);
    // Without a final newline, end + 1 would wrap to 0 and the loop would never finish.
    said.remove_prefix(end == std::string_view::npos ? said.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 7) == "varko: ") line.remove_prefix(7);
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.size() > kLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kLines));
  std::string text;
  for (const std::string_view line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  if (text.size() > kBytes) {
    // Cut where a character begins.
    std::size_t cut = text.size() - kBytes;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    // The dots come on top of kBytes, so the result can reach 1503 bytes.
    text = "..." + text.substr(cut);
  }
  // Also covers output of only blank lines or bare prefixes.
  if (text.empty()) text = "The game stopped (exit status " + std::to_string(status) + ").";
  return text;
}

}  // namespace varko

/*
 * Converts a high-score table to script text and back. Reading cuts a line into blank-separated
 * fields, checks each one and writes to the table only when the whole line is good, so a refused
 * line leaves its entry as it was. Writing picks number and name forms that the reading side turns
 * back into the same values. A problem is returned as text rather than thrown, and the script
 * parser adds the file and line to it.
 */
#include "backends/timeline/score_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "backends/timeline/script_text.h"
#include "platform/number_text.h"

namespace varko {

namespace {

using script_text::is_blank;
using script_text::quoted;
using script_text::trim;

// A table value: a decimal number, possibly negative, possibly with an
// exponent, as a hand-made score file may hold.
std::optional<float> parse_score_value(std::string_view text) {
  if (text.empty() || text.size() > 40) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  // "inf" stands for itself, as the recorder writes an infinite value; a
  // number past the range of a float is no value of a table and is refused.
  const std::optional<float> value = real_value(text);
  if (!value || std::isnan(*value)) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes encode_name. In "A%20B" the digits 2 and 0 give byte 32, a blank, and k then skips them
// so that the loop goes on at B.
std::optional<std::string> decode_name(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      out += text[k];
      continue;
    }
    // A '%' needs two characters after it: "%4" is refused here, before text[k + 2] would read
    // past the end.
    if (k + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[k + 1]), low = hex_digit(text[k + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    k += 2;
  }
  return out;
}

std::string encode_name(const std::string& name) {
  std::string out;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Blanks would split the name into two fields, '#' would start a comment in the script, and
    // '%' would be taken for an escape.
    if (byte > 0x20 && byte < 0x7F && c != '%' && c != '#') {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

// The fewest digits that read back as the same float.
std::string value_text(float value) {
  char text[64];
  // Nine significant digits are enough for a finite float: 0.1f stops at "0.1", while 16777216
  // needs eight.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace

std::optional<std::string> read_score_line(std::string_view rest, HighScoreTable& table) {
  std::string_view fields[6];
  std::size_t count = 0;
  // Expects rest without leading blanks, as the parser passes it. The sixth field is the name;
  // what is left after it makes the line too long.
  while (!rest.empty() && count < 6) {
    auto gap = std::find_if(rest.begin(), rest.end(), is_blank);
    const auto at = static_cast<std::size_t>(gap - rest.begin());
    fields[count++] = rest.substr(0, at);
    rest = trim(rest.substr(at));
  }
  if (count < 5) return "score needs a rank, a score, hits, shots and a stage";
  if (!rest.empty()) return "score takes one name, not " + quoted(fields[5]) + " and more";
  // Two digits at most keep stoi within range; anything else becomes rank 0, which the check below
  // refuses.
  const bool digits = fields[0].size() <= 2 && fields[0].find_first_not_of("0123456789") == std::string_view::npos;
  const int rank = digits ? std::stoi(std::string(fields[0])) : 0;
  if (rank < 1 || rank > 10) return "bad rank " + quoted(fields[0]) + " (1 to 10)";
  std::array<float, 4> values{};
  for (std::size_t k = 0; k < 4; ++k) {
    const auto value = parse_score_value(fields[k + 1]);
    if (!value) return "bad number " + quoted(fields[k + 1]);
    values[k] = *value;
  }
  std::optional<std::string> name = std::string();
  if (count == 6) name = decode_name(fields[5]);
  if (!name) return "bad name " + quoted(fields[5]) + " (%XX for a byte)";
  const auto r = static_cast<std::size_t>(rank);
  table.score[r] = values[0];
  table.hits[r] = values[1];
  table.shots[r] = values[2];
  table.stage[r] = values[3];
  table.name[r] = std::move(*name);
  return std::nullopt;
}

std::string score_lines(const HighScoreTable& table) {
  std::string out;
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    out += "score " + std::to_string(rank) + " " + value_text(table.score[rank]) + " " + value_text(table.hits[rank]) +
           " " + value_text(table.shots[rank]) + " " + value_text(table.stage[rank]);
    // An empty name is left off, and a line of five fields reads back as an empty name.
    if (!table.name[rank].empty()) out += " " + encode_name(table.name[rank]);
    out += "\n";
  }
  return out;
}

}  // namespace varko

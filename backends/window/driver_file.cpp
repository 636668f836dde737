/*
 * Turns driver description text into DriverSettings, one line at a time. Lines lose their comment
 * and outer blanks; the first with text left must be the signature, and later ones split into a
 * key and a value. The first bad value ends the parse with a reason in problem, unknown keys are
 * skipped, and a repeated key overrides the earlier one.
 */
#include "backends/window/driver_file.h"

#include <charconv>
#include <sstream>

namespace varko {

namespace {

std::string strip(const std::string& line) {
  std::string text = line.substr(0, line.find('#'));
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The whole text must be a number in low..high, both included: "44100" passes, but "44100 Hz"
// stops before the end and fails. out changes only on success.
bool whole_number(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace

std::optional<DriverSettings> parse_driver_text(const std::string& text, std::string& problem) {
  DriverSettings settings;
  std::istringstream in(text);
  std::string raw;
  bool signed_in = false;
  int number = 0;
  while (std::getline(in, raw)) {
    // Blank and comment lines count too, so messages give the line's place in the text.
    ++number;
    const std::string line = strip(raw);
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!signed_in) {
      if (line != "VARKO-DRIVER 1") {
        problem = "not a VARKO driver description";
        return std::nullopt;
      }
      signed_in = true;
      continue;
    }
    const auto gap = line.find_first_of(" \t");
    const std::string key = line.substr(0, gap);
    // For "rate  44100" gap is 4 and strip drops the second space; a key alone gets an empty
    // value, which no known key accepts.
    const std::string value = gap == std::string::npos ? std::string() : strip(line.substr(gap + 1));
    if (key == "rate") {
      if (!whole_number(value, 8000, 48000, settings.rate)) {
        problem = where + "rate must be 8000..48000";
        return std::nullopt;
      }
    } else if (key == "buffer") {
      if (!whole_number(value, 64, 4096, settings.buffer)) {
        problem = where + "buffer must be 64..4096 frames";
        return std::nullopt;
      }
    } else if (key == "interpolation") {
      if (value == "nearest")
        settings.interpolation = DriverSettings::Interpolation::kNearest;
      else if (value == "linear")
        settings.interpolation = DriverSettings::Interpolation::kLinear;
      else if (value == "spline")
        settings.interpolation = DriverSettings::Interpolation::kSpline;
      else {
        problem = where + "interpolation must be nearest, linear or spline";
        return std::nullopt;
      }
    }
  }
  // Reached when the text held nothing but blanks and comments.
  if (!signed_in) {
    problem = "empty";
    return std::nullopt;
  }
  return settings;
}

}  // namespace varko

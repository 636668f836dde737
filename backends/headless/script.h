#pragma once
// The headless runner's scripts: one command a line, '#' starts a comment.
//   wait MS | press KEY | release KEY | tap KEY | shot FILE | quit | seed T
// KEY is a set-1 scan code in decimal or a key name. MS may have a fraction.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/headless/headless_host.h"

namespace varko {

struct Script {
  std::vector<TimedEvent> events;  // in time order
  double end_time = 0;             // the program ends once the clock passes it
  std::optional<float> seed;       // from a "seed" line
};

// A script that cannot be read or has a malformed line: the message names the
// file and the line.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Script parse_script_text(const std::string& text, const std::string& file_name);
Script load_script(const std::string& path);
// The scan code of a key name or decimal number, or -1.
int key_code(const std::string& name);

}  // namespace varko

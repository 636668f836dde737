#pragma once
// The headless runner's scripts: one command a line, '#' starts a comment.
//   wait MS | press KEY | release KEY | tap KEY | shot FILE | quit | seed T
// KEY is a set-1 scan code in decimal (1..127) or a key name. MS may have a
// fraction. A tap is a press now and a release 50 ms later; it does not move
// the script's own time on, so the next command happens at the press.
//   gif FILE | gif end
// starts a GIF clip of the screen there and ends it. The FILE of a shot or a
// gif lies under the run's folder, named as every system can (see
// script_outputs.h).
//   title
// breaks off the game in progress and goes back to the title, as an online
// host does when its opponent is gone (its kept replays say so this way).
//   start MS
// marks where a viewer opens the run (a kept game's own start); the run
// itself always begins at 0.
//   score RANK SCORE HITS SHOTS STAGE [NAME]
// gives one entry of the high-score table the run starts with; a script with
// any score line runs on that table in memory and writes no file. Blanks,
// '#', '%' and other bytes outside printable ASCII in NAME are written %XX.
//   version TEXT
// names the program and the data files that recorded the run (see
// recording_version()); the run plays the same without it.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backends/timeline/score_lines.h"
#include "backends/timeline/virtual_clock.h"
#include "core/high_score_table.h"

namespace varko {

struct Script {
  std::vector<TimedEvent> events;        // in time order
  double end_time = 0;                   // the program ends once the clock passes it
  std::optional<float> seed;             // from a "seed" line
  std::optional<HighScoreTable> scores;  // from "score" lines
  double start_time = 0;                 // from a "start" line, in seconds
  std::optional<std::string> version;    // from a "version" line
  // The files that its "shot" and "gif" lines write, with the lines.
  struct Output {
    int line;
    std::string command;
    std::string path;
  };
  std::vector<Output> outputs;
};

// A script that cannot be read or has a malformed line: the message names the
// file and the line, as "demo.txt:3: unknown key 'foo'".
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "demo.txt:3: ", as a message about that line begins.
std::string script_place(const std::string& file_name, int line);

Script parse_script_text(const std::string& text, const std::string& file_name);
Script load_script(const std::string& path);
// The scan code of a key name or decimal number, or -1.
int key_code(const std::string& name);
// A time of day in seconds after midnight, 0 <= T < 86400, written as a plain
// decimal number; nothing for anything else.
std::optional<float> parse_time_of_day(std::string_view text);

}  // namespace varko

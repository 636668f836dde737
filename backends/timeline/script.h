#pragma once
// The headless runner's scripts, and the recordings (docs/recordings.md),
// which are scripts too: one command a line, '#' starts a comment. The
// commands are the table script_commands() returns; the README's table and
// docs/recordings.md describe them as it does, and test_script holds both
// to it.
//
// A recording carries a "version" line, which names the program, its data
// files and the recording's format. A file with one is taken as a
// recording: a line it does not know (a later release's) is skipped with one
// warning, since an old release should still show what it can. A file
// without one was written by hand, and an unknown line is a mistake there.
#include <optional>
#include <span>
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
  int format = 0;                        // the recording's format: 1 for a version line without one
  // Lines of a recording this program does not know, skipped: the first
  // one, and how many in all.
  int skipped_line = 0;
  std::string skipped_text;
  int skipped = 0;
  // The files that its "shot" and "gif" lines write, with the lines.
  struct Output {
    int line;
    std::string command;
    std::string path;
  };
  std::vector<Output> outputs;
};

// The recordings this program writes; a reader of an older one meets a
// format it does not know and skips what it does not understand.
constexpr int kRecordingFormat = 2;

struct ScriptCommand {
  std::string_view name;
  std::string_view syntax;  // as the README and docs/recordings.md write it
  std::string_view sample;  // a line of it that reads
  bool recorded;            // written by the recorders
};
// Every command a script may hold.
std::span<const ScriptCommand> script_commands();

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

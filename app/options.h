#pragma once
// The command line of the varko program.
#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "backends/app_options.h"

namespace varko {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kKeys, kPaths, kList };
  Action action = Action::kRun;
  AppOptions options;
  std::string data_folder;  // --data DIR
};

// A command line that makes no sense; the message says what is wrong.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name. --help and --version win over what
// follows them; --paths only lists the folders the rest would use.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// VARKO_FORCE_REWIND's value, "BACK,EVERY", into the options; OptionError
// when it is not two whole numbers from 1 up.
void read_forced_rewinds(const std::string& text, AppOptions& options);

// What --help prints: the usage, then every row of option_table().
std::string usage_text();

// The state of one reading of the command line, for the options' handlers.
struct OptionReading;

// Where an option does not work, and the line that says so. The parser
// reads them off the rows, and the test of the usage summaries tries each
// line of them against them.
struct OptionRefusal {
  enum Where {
    kNowhere,
    kHeadless,  // with --headless; says "--NAME is for the window, not for --headless" unless told
    kWindow,    // without --headless; says "--NAME works only with --headless" unless told
    kOnline,    // with --host, --join or --watch
    kOffline,   // without them
    kNoPilot,   // without --host or --join
    kReplay,    // with --replay
    kNoScript,  // without --script
    kNoGif,     // without --gif
  };
  Where where = kNowhere;
  std::string_view says = {};  // the whole message: for kHeadless and kWindow, where theirs is not enough
};

// One option of the command line. The parser, --help and the test that holds
// the README and the manual page to them all read this one table.
struct OptionRow {
  enum Takes { kNoValue, kValue, kOptionalValue };
  std::string_view name;   // "--scale"
  std::string_view value;  // how --help and the documents write its value ("N"), or ""
  Takes takes = kNoValue;
  std::string_view needs;  // what the error says a missing value should be ("a number")
  std::string_view help;   // its lines in --help, '\n' between them
  void (*apply)(OptionReading& reading, const std::string& option, const std::optional<std::string>& value) = nullptr;
  std::array<OptionRefusal, 3> refused = {};  // where it is refused, in the order they are asked
  std::string_view alias = {};                // a short form ("-h"), or ""
};

// Every option, in the order --help lists them.
std::span<const OptionRow> option_table();

// "--scale N": the option as --help, the README and the manual page head it.
std::string option_heading(const OptionRow& row);

constexpr int kMaxScale = 16;

}  // namespace varko

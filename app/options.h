#pragma once
// The command line of the varko program.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/app_options.h"

namespace varko {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kKeys, kPaths };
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

// What --help prints.
std::string usage_text();

constexpr int kMaxScale = 16;

}  // namespace varko

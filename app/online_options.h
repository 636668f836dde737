#pragma once
// The command line's online options: --host [[ADDRESS:]PORT],
// --join [HOST[:PORT]], --watch [HOST[:PORT]], and the lobby's --list.
#include <optional>
#include <string>

#include "backends/app_options.h"

namespace varko {

// True when `option` is one of them; its value (if any) is `value`. Throws
// OptionError for a malformed address or a second online option.
bool parse_online_option(AppOptions& options, const std::string& option, const std::optional<std::string>& value);

// --list: prints the games the local network announces; the exit status.
int list_online_games();
// A --join or --watch without an address: takes the one game on the local
// network that has room, or says what it found; nothing, or the exit status.
std::optional<int> find_online_game(AppOptions& options);

}  // namespace varko

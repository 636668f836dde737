#pragma once
// The command line's online options: --host [[ADDRESS:]PORT],
// --join [HOST[:PORT]], --watch [HOST[:PORT]], and the lobby's --list; and
// game codes: --host --code, --join CODE, --watch CODE, with --rendezvous,
// --stun and --turn (else [online] of varko.ini).
#include <optional>
#include <string>

#include "backends/app_options.h"

namespace varko {

// True when `option` is one of them; its value (if any) is `value`. Throws
// OptionError for a malformed address or a second online option.
bool parse_online_option(AppOptions& options, const std::string& option, const std::optional<std::string>& value);
// Once the whole line is read: the online options that make no sense
// together (OptionError).
void check_online_options(const AppOptions& options);

// `text` as a game code, upper case, when it has a code's form: six symbols
// of ABCDEFGHJKLMNPQRSTUVWXYZ23456789 in either case (an address has a dot
// or a colon, or another length).
std::optional<std::string> game_code_of(const std::string& text);

// A run by game code: the rendezvous and ICE servers from varko.ini where
// the command line names none (`settings_text`: its text, "" for none, and
// its name for messages). Nothing, or the exit status with the one line
// said (no rendezvous set, a build without game codes).
std::optional<int> settle_code_servers(AppOptions& options, const std::string& settings_text,
                                       const std::string& settings_name);
// The same, reading varko.ini (--config FILE, else the settings folder's).
std::optional<int> prepare_code_run(AppOptions& options);

// --list: prints the games the local network announces; the exit status.
int list_online_games();
// A --join or --watch without an address: takes the one game on the local
// network that has room, or says what it found; nothing, or the exit status.
std::optional<int> find_online_game(AppOptions& options);

}  // namespace varko

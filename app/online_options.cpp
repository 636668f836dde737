#include "app/online_options.h"

#include "app/options.h"
#ifdef VARKO_HAVE_ONLINE
#include "backends/net/online_session.h"
#endif

namespace varko {

bool parse_online_option(AppOptions& options, const std::string& option, const std::optional<std::string>& value) {
  using Online = AppOptions::Online;
  Online wanted;
  if (option == "--host") {
    wanted = Online::kHost;
  } else if (option == "--join") {
    wanted = Online::kJoin;
  } else if (option == "--watch") {
    wanted = Online::kWatch;
  } else {
    return false;
  }
#ifndef VARKO_HAVE_ONLINE
  // Said at once, so that nobody waits for a game that cannot come.
  (void)options;
  (void)value;
  (void)wanted;
  throw OptionError(option + ": online play is not in this build");
#else
  if (options.online != Online::kNone) throw OptionError("only one of --host, --join and --watch");
  options.online = wanted;
  if (wanted == Online::kHost) {
    if (!value) return true;
    // A bare number is the port; otherwise the address to listen on too.
    std::string text = *value;
    if (text.find_first_not_of("0123456789") == std::string::npos) text = "0.0.0.0:" + text;
    std::string address;
    if (!net::parse_address(text, address, options.online_port))
      throw OptionError("--host takes a port or ADDRESS:PORT, not '" + *value + "'");
    options.online_address = address == "0.0.0.0" ? "" : address;
    return true;
  }
  if (!value) throw OptionError(option + " needs HOST[:PORT]");
  if (!net::parse_address(*value, options.online_address, options.online_port))
    throw OptionError(option + " takes HOST[:PORT], not '" + *value + "'");
  return true;
#endif
}

}  // namespace varko

#include "app/online_options.h"

#include <cstdio>
#include <vector>
#include "app/options.h"

#ifdef VARKO_HAVE_ONLINE
#include "backends/net/lobby.h"
#include "backends/net/online_session.h"
#include "platform/shown_text.h"
#endif

namespace varko {

#ifdef VARKO_HAVE_ONLINE
namespace {

// Hosts announce every second: two and a half hear each at least twice.
constexpr double kLobbyListen = 2.5;

}  // namespace
#endif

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
      throw OptionError("--host takes a port or ADDRESS:PORT, not " + quoted_text(*value));
    options.online_address = address == "0.0.0.0" ? "" : address;
    return true;
  }
  // Alone, it finds the game on the local network.
  if (!value) return true;
  if (!net::parse_address(*value, options.online_address, options.online_port))
    throw OptionError(option + " takes HOST[:PORT], not " + quoted_text(*value));
  return true;
#endif
}

#ifndef VARKO_HAVE_ONLINE
int list_online_games() {
  std::fputs("varko: online play is not in this build\n", stderr);
  return 2;
}

std::optional<int> find_online_game(AppOptions&) { return std::nullopt; }
#else
int list_online_games() {
  std::vector<net::LobbyGame> games;
  std::string problem;
  if (!net::find_lobby_games(kLobbyListen, games, problem)) {
    std::fprintf(stderr, "varko: %s\n", problem.c_str());
    return 1;
  }
  if (games.empty()) std::puts("no game hosted on the local network");
  for (const net::LobbyGame& game : games) std::puts(net::lobby_line(game).c_str());
  return 0;
}

std::optional<int> find_online_game(AppOptions& options) {
  using Online = AppOptions::Online;
  if ((options.online != Online::kJoin && options.online != Online::kWatch) || !options.online_address.empty())
    return std::nullopt;
  std::vector<net::LobbyGame> heard, games;
  std::string problem;
  if (!net::find_lobby_games(kLobbyListen, heard, problem)) {
    std::fprintf(stderr, "varko: %s\n", problem.c_str());
    return 1;
  }
  const bool pilot = options.online == Online::kJoin;
  for (const net::LobbyGame& game : heard) {
    const net::Announcement& a = game.announcement;
    if (a.protocol == net::kProtocolVersion && a.version == net::program_version() &&
        (pilot ? a.pilot_seats > 0 : a.spectator_seats > 0))
      games.push_back(game);
  }
  if (games.size() == 1) {
    options.online_address = games.front().address;
    options.online_port = games.front().announcement.port;
    std::fprintf(stderr, "varko: %s %s\n", pilot ? "joining" : "watching", net::lobby_line(games.front()).c_str());
    return std::nullopt;
  }
  if (games.empty()) {
    std::fprintf(stderr, "varko: no game on the local network %s\n",
                 pilot ? "is waiting for a pilot" : "has room for a spectator");
    for (const net::LobbyGame& game : heard) std::fprintf(stderr, "  %s\n", net::lobby_line(game).c_str());
    return 1;
  }
  std::fprintf(stderr, "varko: %zu games on the local network; name one with %s HOST:PORT\n", games.size(),
               pilot ? "--join" : "--watch");
  for (const net::LobbyGame& game : games) std::fprintf(stderr, "  %s\n", net::lobby_line(game).c_str());
  return 1;
}
#endif

}  // namespace varko

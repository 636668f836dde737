/*
 * Reads the options of online play into AppOptions, refuses those that make no sense together, and
 * fills in what the line left open before a run starts. parse_online_option takes one option at a
 * time and check_online_options judges them once the line is complete. Then find_online_game
 * supplies the address of a game heard on the local network, or prepare_code_run the servers for a
 * game code; both return nothing to go on, or an exit status after saying why. Builds without
 * online play or without WebRTC keep the same functions with bodies that refuse or do nothing.
 */
#include "app/online_options.h"

#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>
#include "app/options.h"
#include "platform/shown_text.h"

#ifdef VARKO_HAVE_WEBRTC
#include <ini.h>

#include <algorithm>
#include <cerrno>

#include "platform/game_file.h"
#include "platform/game_folders.h"
#include "platform/system.h"
#endif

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

namespace {

// The symbols of a game code: no 0, O, 1 or I, which read alike.
constexpr std::string_view kCodeSymbols = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeLength = 6;

// With position 0, rfind can match at the start alone, so a long text is not searched to its end.
bool starts_with(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

// What a server option or setting takes; "" when `url` is one.
std::string server_problem(const std::string& what, const std::string& url) {
  // `what` is the option or setting name without dashes, and anything but the first two names is
  // treated as a TURN address. The scheme is compared in lower case and nothing after it is looked
  // at here.
  if (what == "rendezvous")
    return starts_with(url, "ws://") || starts_with(url, "wss://")
               ? ""
               : "takes a ws:// or wss:// address, not " + quoted_text(url);
  if (what == "stun")
    return starts_with(url, "stun:") ? "" : "takes a stun:HOST[:PORT] address, not " + quoted_text(url);
  return starts_with(url, "turn:") || starts_with(url, "turns:")
             ? ""
             : "takes a turn:HOST[:PORT] address, not " + quoted_text(url);
}

}  // namespace

// Gives the code in upper case, so "k7q2xm" becomes "K7Q2XM", while "k7q2x0" is refused for its 0.
// A bare six-letter host name made of these symbols reads as a code too; with a port after it, it
// does not.
std::optional<std::string> game_code_of(const std::string& text) {
  if (text.size() != kCodeLength) return std::nullopt;
  std::string code;
  for (const char c : text) {
    // toupper is undefined for negative values, which a plain char may hold for bytes above 127;
    // hence the cast.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kCodeSymbols.find(upper) == std::string_view::npos) return std::nullopt;
    code += upper;
  }
  return code;
}

bool parse_online_option(AppOptions& options, const std::string& option, const std::optional<std::string>& value) {
  using Online = AppOptions::Online;
  if (option == "--code") {
    options.online_by_code = true;
    return true;
  }
  if (option == "--rendezvous" || option == "--stun" || option == "--turn") {
    const std::string what = option.substr(2);
    // The value is read without a test because the option table marks these three as kValue, and
    // the parser throws before this when none is given.
    if (const std::string problem = server_problem(what, *value); !problem.empty())
      throw OptionError(option + " " + problem);
    // A repeated --rendezvous replaces the one before, while each --stun or --turn adds another
    // server to its list.
    if (what == "rendezvous") {
      options.rendezvous = *value;
    } else {
      (what == "stun" ? options.stun : options.turn).push_back(*value);
    }
    return true;
  }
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
  // online is set by the first of the three, so a second is refused even when it repeats the same
  // option.
  if (options.online != Online::kNone) throw OptionError("only one of --host, --join and --watch");
  options.online = wanted;
  // Kept apart from the address because --host 5000 leaves online_address empty;
  // check_online_options needs to know that something was given.
  options.online_address_given = wanted == Online::kHost && value.has_value();
  // Six symbols of the code's alphabet, with no dot or colon: a code.
  if (wanted != Online::kHost && value) {
    // A code sets online_by_code as well, so --join K7Q2XM needs no --code beside it.
    if (const auto code = game_code_of(*value)) {
      options.online_code = *code;
      options.online_by_code = true;
      return true;
    }
  }
#ifndef VARKO_HAVE_ONLINE
  // Said once the line is read, where a game code may yet come and say
  // something else.
  return true;
#else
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
    throw OptionError(option + " takes HOST[:PORT] or a game code, not " + quoted_text(*value));
  return true;
#endif
}

// Has to wait for the end of the line, since --code may stand before or after --host. When no
// online mode is set, name falls through to --watch, but no message uses it in that case.
void check_online_options(const AppOptions& options) {
  using Online = AppOptions::Online;
  const char* const name = options.online == Online::kHost   ? "--host"
                           : options.online == Online::kJoin ? "--join"
                                                             : "--watch";
  // --join HOST --code stops at the second test, because HOST left online_code empty; --join
  // K7Q2XM --code passes, as the code is there.
  if (options.online_by_code) {
    if (options.online == Online::kNone) throw OptionError("--code goes with --host: varko --host --code");
    if (options.online != Online::kHost && options.online_code.empty())
      throw OptionError(std::string("--code goes with --host; ") + name + " takes the code itself (" + name +
                        " K7Q2XM)");
    if (options.online == Online::kHost && options.online_address_given)
      throw OptionError("--host --code takes no address or port: the others join by the code");
  } else if (!options.rendezvous.empty() || !options.stun.empty() || !options.turn.empty()) {
    throw OptionError("--rendezvous, --stun and --turn are for game codes (--host --code, --join CODE, --watch CODE)");
  }
#ifndef VARKO_HAVE_ONLINE
  // parse_online_option lets an address through unread in such a build, so it is refused here. A
  // run by code passes on to prepare_code_run, which has its own message.
  if (options.online != Online::kNone && !options.online_by_code)
    throw OptionError(std::string(name) + ": online play is not in this build");
#endif
}

#ifndef VARKO_HAVE_WEBRTC
// The settings text makes no difference without WebRTC: the answer is the one prepare_code_run
// gives.
std::optional<int> settle_code_servers(AppOptions& options, const std::string&, const std::string&) {
  return prepare_code_run(options);
}

std::optional<int> prepare_code_run(AppOptions& options) {
  if (!options.online_by_code) return std::nullopt;
  std::fputs("varko: game codes are not in this build\n", stderr);
  return 1;
}
#else
namespace {

// [online] of varko.ini; the other sections are the window's.
struct CodeSettings {
  std::string file;
  // inih reads the text through next_line, which counts the lines.
  const std::string* text = nullptr;
  // Offset in *text of the next line to hand out.
  std::size_t at = 0;
  // Number of the line handed out last, counted from 1, for the messages.
  int line = 0;
  std::string rendezvous;
  std::vector<std::string> stun, turn;
  // Gathered while the text is parsed and printed afterwards by settle_code_servers; a bad setting
  // does not stop the parsing.
  std::vector<std::string> problems;
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Folds `a` alone, so `b` must be given in lower case.
bool same_word(const std::string& a, const char* b) {
  std::string lower;
  for (const char c : a) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == b;
}

// Stands in for fgets: it fills buffer with one line, newline included, and returns null at the
// end of the text. `size` counts the closing zero, so below 2 there is no room for a character.
char* next_line(char* buffer, int size, void* self) {
  auto& settings = *static_cast<CodeSettings*>(self);
  const std::string& text = *settings.text;
  if (settings.at >= text.size() || size < 2) return nullptr;
  const auto end = text.find('\n', settings.at);
  std::size_t stop = end == std::string::npos ? text.size() : end + 1;
  // A line longer than the buffer is cut; inih would read its rest as lines.
  const std::size_t length = std::min(stop - settings.at, static_cast<std::size_t>(size - 1));
  std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(settings.at), length, buffer);
  buffer[length] = '\0';
  // Moves past the whole line, not just the part copied. With a size of 200, a line of 300
  // characters gives its first 199 and the other 101 are dropped.
  settings.at = stop;
  ++settings.line;
  return buffer;
}

// inih calls this for each name and value it finds. It returns 1 on every path, since 0 would tell
// inih of an error; what is wrong goes into settings.problems instead.
int read_code_setting(void* self, const char* section, const char* name, const char* value) {
  auto& settings = *static_cast<CodeSettings*>(self);
  const int line = settings.line;
  if (!same_word(section, "online")) return 1;
  const std::string key = trimmed(name);
  const auto say = [&](const std::string& what) {
    settings.problems.push_back(shown_text(settings.file) + ":" + std::to_string(line) + ": " + what);
  };
  const char* const kinds[] = {"rendezvous", "stun", "turn"};
  for (const char* kind : kinds) {
    if (!same_word(key, kind)) continue;
    std::vector<std::string> urls;
    // stun and turn may name several, with commas between them.
    std::string rest = value;
    // "stun:a, stun:b" has its comma at 6, so the first piece is "stun:a" and the next starts at
    // 7, where trimming removes the space. After a trailing comma, at equals the size, substr
    // gives an empty piece and it is skipped.
    for (std::size_t at = 0; at <= rest.size();) {
      const std::size_t comma = std::string(kind) == "rendezvous" ? std::string::npos : rest.find(',', at);
      const std::string url = trimmed(rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (!url.empty()) urls.push_back(url);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    for (const std::string& url : urls) {
      // The whole list is checked before it is stored, so one bad address drops the line and
      // leaves the earlier value in place.
      if (const std::string problem = server_problem(kind, url); !problem.empty()) {
        say(std::string(kind) + " " + problem);
        return 1;
      }
    }
    if (std::string(kind) == "rendezvous") {
      settings.rendezvous = urls.empty() ? "" : urls.front();
    } else {
      (std::string(kind) == "stun" ? settings.stun : settings.turn) = urls;
    }
    return 1;
  }
  say("no setting " + quoted_text(key) + " in [online]; it has rendezvous, stun and turn");
  return 1;
}

// Bigger than any settings file a player writes; a FIFO or a device under
// the name is refused by the opener.
constexpr std::size_t kSettingsLimit = 1 << 20;

}  // namespace

// Each kind of server is settled on its own: with --stun on the line, the text's STUN servers are
// ignored, not added, while its rendezvous and TURN servers still count.
std::optional<int> settle_code_servers(AppOptions& options, const std::string& settings_text,
                                       const std::string& settings_name) {
  if (!options.online_by_code) return std::nullopt;
  CodeSettings settings;
  settings.file = settings_name;
  settings.text = &settings_text;
  // The same object is passed as the stream and as the user data, which lets the handler see the
  // line number that next_line keeps.
  ini_parse_stream(&next_line, &settings, &read_code_setting, &settings);
  for (const std::string& problem : settings.problems) std::fprintf(stderr, "varko: %s\n", problem.c_str());
  // The command line wins over the file.
  if (options.rendezvous.empty()) options.rendezvous = settings.rendezvous;
  if (options.stun.empty()) options.stun = settings.stun;
  if (options.turn.empty()) options.turn = settings.turn;
  // The rendezvous alone is required; the STUN and TURN lists may stay empty.
  if (options.rendezvous.empty()) {
    // This build names no service of its own: there is none yet to name.
    std::fputs(
        "varko: game codes need a rendezvous: give --rendezvous wss://HOST/ or set rendezvous = wss://HOST/ "
        "under [online] in varko.ini\n",
        stderr);
    return 1;
  }
  return std::nullopt;
}

std::optional<int> prepare_code_run(AppOptions& options) {
  if (!options.online_by_code) return std::nullopt;
  std::string path = options.config;
  // Without --config and without a settings folder the path stays empty, nothing is read, and the
  // servers must come from the command line.
  if (path.empty()) {
    const std::string folder = player_settings_folder();
    if (!folder.empty()) path = path_in(folder, "varko.ini");
  }
  std::string text;
  int problem = 0;
  if (!path.empty() && !read_game_file(path, kSettingsLimit, text, problem)) {
    text.clear();
    // No file of one's own is no fault; one named, or one that is there but
    // cannot be read, is said.
    if (!options.config.empty() || problem != ENOENT)
      std::fprintf(stderr, "varko: %s is not read for [online] (%s)\n", shown_text(path).c_str(),
                   game_file_problem_text(problem, kSettingsLimit).c_str());
  }
  // The three bytes are the UTF-8 byte order mark that some editors put at the start of a file.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return settle_code_servers(options, text, path);
}
#endif

#ifndef VARKO_HAVE_ONLINE
int list_online_games() {
  std::fputs("varko: online play is not in this build\n", stderr);
  return 2;
}

std::optional<int> find_online_game(AppOptions&) { return std::nullopt; }
#else
// Hearing no game is a normal answer with status 0; a failed search gives 1.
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
  // A search is needed just for --join or --watch with neither an address nor a code; other runs
  // go on at once.
  if ((options.online != Online::kJoin && options.online != Online::kWatch) || !options.online_address.empty() ||
      options.online_by_code)
    return std::nullopt;
  std::vector<net::LobbyGame> heard, games;
  std::string problem;
  if (!net::find_lobby_games(kLobbyListen, heard, problem)) {
    std::fprintf(stderr, "varko: %s\n", problem.c_str());
    return 1;
  }
  const bool pilot = options.online == Online::kJoin;
  for (const net::LobbyGame& game : heard) {
    // A game counts when it speaks the same protocol, has the same version and has a seat for the
    // role asked for. `heard` keeps the others for the message below.
    const net::Announcement& a = game.announcement;
    if (a.protocol == net::kProtocolVersion && a.version == net::program_version() &&
        (pilot ? a.pilot_seats > 0 : a.spectator_seats > 0))
      games.push_back(game);
  }
  // One match is filled in as if its address had been typed; with several, the player has to name
  // one.
  if (games.size() == 1) {
    options.online_address = games.front().address;
    options.online_port = games.front().announcement.port;
    std::fprintf(stderr, "varko: %s %s\n", pilot ? "joining" : "watching", net::lobby_line(games.front()).c_str());
    return std::nullopt;
  }
  if (games.empty()) {
    std::fprintf(stderr, "varko: no game on the local network %s\n",
                 pilot ? "is waiting for a pilot" : "has room for a spectator");
    // Lists what was heard although none of it fits, so a full game or one of another version
    // still shows up.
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

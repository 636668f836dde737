#include "backends/headless/online_headless.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "backends/headless/headless_host.h"
#include "backends/headless/headless_main.h"
#include "backends/net/online_game.h"
#include "backends/net/online_session.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "platform/platform.h"
#include "platform/quit_signal.h"
#include "shell/start_up.h"

namespace varko {

namespace {

// Keeps only the latest effects: a long run plays millions of them.
class BoundedSoundKit : public RecordingSoundKit {
 public:
  void sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) override {
    RecordingSoundKit::sample_play(channel, sample, rate, level, pan);
    if (calls.size() > 8192) calls.erase(calls.begin(), calls.begin() + 4096);
  }
};

struct Machine {
  Machine() : platform(host, sound), game(platform) { host.set_keys(platform.keys); }
  BoundedSoundKit sound;
  HeadlessHost host;
  Platform platform;
  Game game;
};

int64_t nanos(double seconds) { return std::llround(seconds * 1e9); }

// The host's table as its game will read it first; an unreadable file is
// the empty table its game will write in its place.
std::array<net::ScoreRow, 10> host_scores(const Game& game) {
  std::array<net::ScoreRow, 10> rows;
  const HighScoreTable table = peek_high_scores(game);
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    net::ScoreRow& row = rows[rank - 1];
    row.score = table.score[rank];
    // Names go on the wire as printable text; the file's own can be anything.
    for (char c : table.name[rank].substr(0, net::kMaxScoreName)) {
      const auto b = static_cast<unsigned char>(c);
      row.name += (b < 0x20 || b == 0x7F || c == ',') ? '?' : c;
    }
    row.hits = table.hits[rank];
    row.shots = table.shots[rank];
    row.stage = table.stage[rank];
  }
  return rows;
}

// Away from the host the game plays on the host's table, in memory: this
// machine's own files are neither read nor written.
void use_scores(Game& game, const std::array<net::ScoreRow, 10>& rows) {
  HighScoreTable table;
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    const net::ScoreRow& row = rows[rank - 1];
    table.score[rank] = row.score;
    table.name[rank] = row.name;
    table.hits[rank] = row.hits;
    table.shots[rank] = row.shots;
    table.stage[rank] = row.stage;
  }
  game.memory_files.active = true;
  game.memory_files.score_file = high_score_text(table);
}

// Tests make the silence that counts as a lost peer short.
double peer_timeout() {
  const char* text = std::getenv("VARKO_PEER_TIMEOUT");
  if (!text || !*text) return 5.0;
  const double value = std::strtod(text, nullptr);
  return value >= 0.1 && value <= 60 ? value : 5.0;
}

}  // namespace

int run_headless_online(const AppOptions& options, Script script) {
  using Online = AppOptions::Online;
  auto machine = std::make_unique<Machine>();
  machine->platform.folders = options.folders;
  HeadlessHost& host = machine->host;
  Game& game = machine->game;

  net::SessionConfig config;
  config.role = options.online == Online::kHost   ? net::SessionRole::kHost
                : options.online == Online::kJoin ? net::SessionRole::kOpponent
                                                  : net::SessionRole::kWatcher;
  config.address = options.online_address;
  config.port = options.online_port;
  config.version = net::program_version();
  config.data_hash = net::data_files_hash(machine->platform.folders.data);
  config.peer_timeout = peer_timeout();
  net::OnlineSession session(config);
  install_quit_signals();

  std::string problem;
  if (!session.open(problem)) {
    std::fprintf(stderr, "varko: %s\n", problem.c_str());
    return 1;
  }
  float seed = 0;
  if (config.role == net::SessionRole::kHost) {
    seed = options.seed ? *options.seed : script.seed ? *script.seed : host.time_of_day();
    net::Welcome welcome;
    welcome.version = config.version;
    welcome.data_hash = config.data_hash;
    welcome.seed = seed;
    welcome.scores = host_scores(game);
    session.set_welcome(welcome);
    std::fprintf(stderr, "varko: hosting on port %u; join with --join ADDRESS:%u\n", session.port(), session.port());
    std::fflush(stderr);
    if (!session.wait_for_opponent(quit_signalled)) return 0;
  } else {
    if (!session.wait_for_welcome(quit_signalled)) {
      if (session.ending() == net::Ending::kQuit) return 0;
      std::fprintf(stderr, "varko: %s\n", session.message().c_str());
      return 1;
    }
    seed = session.welcome().seed;
    use_scores(game, session.welcome().scores);
  }
  host.set_seed(seed);

  // The script's keys are this machine's and go through the session; its
  // screenshots and its end stay on this timeline.
  std::deque<TimedEvent> local_keys;
  Script rest;
  for (TimedEvent& event : script.events) {
    if (event.kind == TimedEvent::Kind::kKeyByte) {
      if (config.role != net::SessionRole::kWatcher) local_keys.push_back(event);
    } else {
      rest.events.push_back(std::move(event));
    }
  }
  bool shot_failed = false;
  schedule_script(host, rest, machine->platform.screen, shot_failed);
  // Both sides end at the script's end, whatever keys the other side has
  // stamped beyond it.
  host.set_end_time(std::nullopt);
  const double end_time = script.end_time;

  session.set_key_sink([&host](net::Origin origin, int64_t stamp, uint8_t byte) {
    host.add_event(
        {static_cast<double>(stamp) / 1e9, TimedEvent::Kind::kKeyByte, byte, {}, static_cast<uint8_t>(origin)});
  });
  host.set_key_filter([&game](const TimedEvent& event) {
    return net::online_key_counts(game, static_cast<net::Origin>(event.origin), event.byte);
  });
  session.set_state_hash([&game] { return net::game_state_hash(game); });
  bool over = false;
  host.set_clock_gate([&](double now, double target) {
    if (over) return;
    if (now >= end_time) {
      over = true;
      throw QuitRequested();
    }
    while (!local_keys.empty() && local_keys.front().time <= target) {
      session.local_key(local_keys.front().byte);
      local_keys.pop_front();
    }
    if (!session.pass(nanos(now), nanos(target), quit_signalled)) {
      over = true;
      throw QuitRequested();
    }
  });

  int status = run_program(game);
  session.finish();
  if (session.malformed() > 0)
    std::fprintf(stderr, "varko: dropped %llu bad packets\n", static_cast<unsigned long long>(session.malformed()));
  switch (session.ending()) {
    case net::Ending::kNone:
    case net::Ending::kQuit: break;
    case net::Ending::kLeft: std::fprintf(stderr, "varko: %s\n", session.message().c_str()); break;
    default:
      std::fprintf(stderr, "varko: %s\n", session.message().c_str());
      status = 1;
      break;
  }
  return shot_failed && status == 0 ? 1 : status;
}

}  // namespace varko

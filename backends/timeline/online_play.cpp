#include "backends/timeline/online_play.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "backends/net/online_game.h"
#ifdef VARKO_HAVE_WEBRTC
#include "backends/net/rendezvous_client.h"
#include "backends/net/webrtc_transport.h"
#endif
#include "backends/timeline/online_rejoin.h"
#include "core/high_score_file.h"
#include "platform/quit_signal.h"

namespace varko {

namespace {

int64_t nanos(double seconds) { return std::llround(seconds * 1e9); }
using varko::seconds_through;

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

// Tests make the hold for a lost pilot short: VARKO_REJOIN_WAIT=SECONDS.
double rejoin_wait() {
  const char* text = std::getenv("VARKO_REJOIN_WAIT");
  if (!text || !*text) return 60.0;
  const double value = std::strtod(text, nullptr);
  return value >= 0.1 && value <= net::kMostHoldSeconds ? value : 60.0;
}

}  // namespace

// A poll counts by its time in whole nanoseconds, so this is the latest time
// that rounds to no more than the stamp. (A poll whose time lies within a
// hair of the half nanosecond is covered too: one short of it, a screenshot
// waited for at that poll would never be final.)
double seconds_through(int64_t stamp) {
  double seconds = (static_cast<double>(stamp) + 0.5) / 1e9;
  while (seconds > 0 && nanos(seconds) > stamp) seconds = std::nextafter(seconds, 0.0);
  return seconds;
}

OnlinePlay::OnlinePlay(const AppOptions& options, Game& game, VirtualClock& timeline)
    : game_(game), timeline_(timeline), wanted_seed_(options.seed) {
  using Online = AppOptions::Online;
  rollback_ = !options.lockstep && options.online != Online::kWatch && options.online != Online::kNone;
  config_.role = options.online == Online::kHost   ? net::SessionRole::kHost
                 : options.online == Online::kJoin ? net::SessionRole::kOpponent
                                                   : net::SessionRole::kWatcher;
  config_.address = options.online_address;
  config_.port = options.online_port;
  by_code_ = options.online_by_code;
  // By code: no lobby, no port; the code names the game in messages.
  if (by_code_) config_.address = options.online_code;
  config_.version = net::program_version();
  config_.data_hash = net::data_files_hash(game.platform.folders.data);
  config_.peer_timeout = peer_timeout();
  config_.announce = config_.role == net::SessionRole::kHost && !by_code_;
  config_.rejoin_wait = rejoin_wait();
  // A pilot who was in this host's game before comes back to it, if it is
  // held for it.
  if (config_.role == net::SessionRole::kOpponent)
    config_.rejoin = kept_rejoin_token(game.platform.folders, host_key());
  // A script played flat out is paced by the other side alone.
  config_.pace = options.headless && !options.realtime ? net::Pace::kFlatOut : net::Pace::kWall;
  run_ahead_ = config_.pace == net::Pace::kFlatOut ? net::kFlatOutRunAhead : net::kRunAhead;
  if (by_code_) {
    code_options_ = options;
  } else {
    session_ = std::make_unique<net::OnlineSession>(config_);
  }
}

OnlinePlay::~OnlinePlay() = default;

void OnlinePlay::say_status(const std::string& text) {
  std::fprintf(stderr, "varko: %s\n", text.c_str());
  std::fflush(stderr);
  if (status_) status_(text);
}

#ifndef VARKO_HAVE_WEBRTC
std::optional<int> OnlinePlay::meet_by_code(const std::function<bool()>&) {
  std::fputs("varko: game codes are not in this build\n", stderr);
  return 1;
}
#else
std::optional<int> OnlinePlay::meet_by_code(const std::function<bool()>& give_up) {
  net::RendezvousConfig rendezvous;
  rendezvous.url = code_options_.rendezvous;
  // The service turns a joiner of another build away at once; the handshake
  // still compares the data files.
  rendezvous.version = config_.version + "/" + std::to_string(net::kProtocolVersion);
  rendezvous.stun = code_options_.stun;
  rendezvous.turn = code_options_.turn;
  // Tests keep the links' candidates on one address: VARKO_ICE_ADDRESS.
  if (const char* address = std::getenv("VARKO_ICE_ADDRESS"); address && *address) rendezvous.bind_address = address;
  net::WebRtcPeers peers;
  if (is_host()) {
    code_host_ = std::make_unique<net::RendezvousHost>(rendezvous);
    while (code_host_->state() == net::RendezvousHost::State::kRegistering) {
      if (give_up()) return 0;
      code_host_->poll();
      code_host_->wait(0.01);
    }
    if (code_host_->state() != net::RendezvousHost::State::kHosted) {
      std::fprintf(stderr, "varko: %s\n", code_host_->problem().c_str());
      return 1;
    }
    game_code_ = code_host_->code();
    say_status("game code " + game_code_);
    peers.poll = [this] {
      std::vector<net::WebRtcPeer> made;
      code_host_->poll();
      // The code is gone; the games in play go on over their own links.
      if (code_host_->state() == net::RendezvousHost::State::kLost && !code_lost_said_) {
        code_lost_said_ = true;
        std::fprintf(stderr, "varko: %s\n", code_host_->problem().c_str());
      }
      for (net::RendezvousLink& link : code_host_->take_links())
        made.push_back({std::move(link.link), std::move(link.signal)});
      return made;
    };
  } else {
    const bool watch = config_.role == net::SessionRole::kWatcher;
    code_join_ = std::make_unique<net::RendezvousJoin>(rendezvous, config_.address, watch);
    // Paired first, so that a wrong code or a service away is said as such.
    while (code_join_->state() == net::RendezvousJoin::State::kAsking) {
      if (give_up()) return 0;
      code_join_->poll();
      code_join_->wait(0.01);
    }
    if (code_join_->state() == net::RendezvousJoin::State::kFailed) {
      std::fprintf(stderr, "varko: %s\n", code_join_->problem().c_str());
      return 1;
    }
    say_status("connecting…");
    peers.poll = [this] {
      if (code_join_) code_join_->poll();
      return std::vector<net::WebRtcPeer>{};
    };
    // Each connection anew (a pilot knocking to get back in) is a new
    // session on the service, paired at once: a few milliseconds on a
    // service that answers, its answer's time at most on one that does not.
    peers.dial = [this, rendezvous, watch]() -> std::optional<net::WebRtcPeer> {
      using State = net::RendezvousJoin::State;
      net::RendezvousLink link;
      if (code_join_ && code_join_->state() == State::kPaired) link = code_join_->take_link();
      if (!link.link) {
        if (!code_join_ || code_join_->state() != State::kAsking)
          code_join_ = std::make_unique<net::RendezvousJoin>(rendezvous, config_.address, watch);
        while (code_join_->state() == State::kAsking) {
          code_join_->poll();
          code_join_->wait(0.005);
        }
        if (code_join_->state() == State::kPaired) link = code_join_->take_link();
      }
      if (!link.link) return std::nullopt;
      return net::WebRtcPeer{std::move(link.link), std::move(link.signal)};
    };
  }
  session_ = std::make_unique<net::OnlineSession>(config_, net::make_webrtc_transport(std::move(peers)));
  return std::nullopt;
}
#endif

std::optional<int> OnlinePlay::start(const std::function<bool()>& give_up, bool wait_for_opponent) {
  std::string problem;
  if (by_code_) {
    if (const auto status = meet_by_code(give_up)) return status;
  }
  if (!session_->open(problem)) {
    std::fprintf(stderr, "varko: %s\n", problem.c_str());
    return 1;
  }
  if (is_host()) {
    seed_ = wanted_seed_ ? *wanted_seed_ : timeline_.time_of_day();
    net::Welcome welcome;
    welcome.version = config_.version;
    welcome.data_hash = config_.data_hash;
    welcome.seed = seed_;
    welcome.scores = host_scores(game_);
    welcome.lockstep = !rollback_;
    session_->set_welcome(welcome);
    if (!by_code_) {
      std::fprintf(stderr, "varko: hosting on port %u; join with --join ADDRESS:%u%s\n", session_->port(),
                   session_->port(), session_->announced() ? " (or --join alone on the local network)" : "");
      std::fflush(stderr);
    }
    Game& game = game_;
    session_->set_seat_open([&game] { return !net::two_pilot_battle(game); });
    if (wait_for_opponent && !session_->wait_for_opponent(give_up)) return 0;
  } else {
    // By code, the service may still turn this side away (a game full, its
    // host gone) while the link comes up.
#ifdef VARKO_HAVE_WEBRTC
    const auto turned_away = [this] {
      return code_join_ && code_join_->state() == net::RendezvousJoin::State::kFailed;
    };
#else
    const auto turned_away = [] { return false; };
#endif
    if (!session_->wait_for_welcome([&] { return give_up() || turned_away(); })) {
      if (turned_away()) {
#ifdef VARKO_HAVE_WEBRTC
        std::fprintf(stderr, "varko: %s\n", code_join_->problem().c_str());
#endif
        return 1;
      }
      if (session_->ending() == net::Ending::kQuit) return 0;
      std::fprintf(stderr, "varko: %s\n", session_->message().c_str());
      return 1;
    }
    seed_ = session_->welcome().seed;
    use_scores(game_, session_->welcome().scores);
    if (config_.role == net::SessionRole::kOpponent) {
      if (config_.rejoin != 0 && session_->welcome().history > 0)
        std::fprintf(stderr, "varko: coming back to the game: replaying it to where the host holds it\n");
      keep_rejoin_token(game_.platform.folders, host_key(), session_->rejoin_token());
      Game& game = game_;
      session_->set_in_battle([&game] { return net::two_pilot_battle(game); });
    }
    // The battle's mode is the host's choice: both pilots must fly it alike.
    if (config_.role == net::SessionRole::kOpponent) {
      const bool rollback = !session_->welcome().lockstep;
      if (rollback != rollback_)
        std::fprintf(stderr, "varko: the host flies %s; so does this side\n",
                     rollback ? "ahead and puts it right (rollback), not in lockstep" : "in lockstep (--lockstep)");
      rollback_ = rollback;
    }
  }
  timeline_.set_seed(seed_);
  install();
  started_ = std::chrono::steady_clock::now();
  return std::nullopt;
}

void OnlinePlay::local_key(uint8_t byte) {
  if (session_->local_key(byte) && key_times_) pressed_.push_back(steady_seconds());
}

std::string OnlinePlay::host_key() const { return config_.address + ":" + std::to_string(config_.port); }

void OnlinePlay::install() {
  watch_waits();
  take_keys();
  count_keys();
  hash_states();
  if (rollback_) play_ahead();
  timeline_.set_clock_gate([this](double now, double target) { pass_gate(now, target); });
}

void OnlinePlay::watch_waits() {
  // While the game waits for the other side: a quit ends the wait; a hold
  // is shown where there is a screen to show it on.
  waiting_ = [this] {
    if (while_held_) {
      const auto text = session_->hold_text();
      if (text || !shown_hold_.empty()) {
        shown_hold_ = text.value_or("");
        if (while_held_(shown_hold_)) return true;
      }
    }
    return quit_signalled();
  };
}

void OnlinePlay::take_keys() {
  VirtualClock& timeline = timeline_;
  const bool rollback = rollback_;
  const char* key_times = std::getenv("VARKO_KEY_TIMES");
  key_times_ = key_times && *key_times == '1';
  const auto me = is_host() ? net::Origin::kHost : net::Origin::kOpponent;
  session_->set_key_sink([this, &timeline, rollback, me](net::Origin origin, int64_t stamp, uint8_t byte) {
    if (key_times_ && origin == me && !pressed_.empty()) {
      std::fprintf(stderr, "varko: key %lld pressed %.6f\n", static_cast<long long>(stamp), pressed_.front());
      pressed_.pop_front();
    }
    // The host's return to the title is an event of its own, at its stamp
    // on every machine.
    const bool title = origin == net::Origin::kHost && byte == net::kBackToTitle;
    TimedEvent event{static_cast<double>(stamp) / 1e9,
                     title ? TimedEvent::Kind::kBackToTitle : TimedEvent::Kind::kKeyByte,
                     byte,
                     {},
                     static_cast<uint8_t>(origin)};
    if (rollback) {
      timeline.add_stamped_event(std::move(event));
    } else {
      timeline.add_event(std::move(event));
    }
  });
}

void OnlinePlay::count_keys() {
  Game& game = game_;
  timeline_.set_key_filter([this, &game](const TimedEvent& event) {
    if (key_times_ && event.kind == TimedEvent::Kind::kKeyByte && acted_.insert(nanos(event.time)).second)
      std::fprintf(stderr, "varko: key %lld acts %.6f\n", static_cast<long long>(nanos(event.time)), steady_seconds());
    return event.kind != TimedEvent::Kind::kKeyByte ||
           net::online_key_counts(game, static_cast<net::Origin>(event.origin), event.byte);
  });
}

void OnlinePlay::hash_states() {
  // For tests: VARKO_FAKE_DESYNC=N makes this side's hashes from virtual
  // second N on differ, as if its game had gone apart from the other's.
  const char* fake = std::getenv("VARKO_FAKE_DESYNC");
  const double fake_from = fake && *fake ? std::strtod(fake, nullptr) : -1;
  Game& game = game_;
  VirtualClock& clock = timeline_;
  session_->set_state_hash([&game, &clock, fake_from] {
    const uint64_t hash = net::game_state_hash(game);
    return fake_from >= 0 && clock.now() >= fake_from ? hash ^ 1 : hash;
  });
}

void OnlinePlay::play_ahead() {
  timeline_.set_rollback(true);
  timeline_.set_confirmed(seconds_through(session_->peer_confirmed()));
  // Leaving the battle, or writing the score file: one lockstep wait.
  timeline_.set_settle_wait([this](double now) {
    if (over_) return false;
    session_->set_run_ahead(0, true, net::kRunAhead);
    const bool going = session_->pass(nanos(now), nanos(now), waiting_, nanos(now));
    timeline_.set_confirmed(seconds_through(session_->peer_confirmed()));
    if (!going) ended();
    return going;
  });
}

void OnlinePlay::pass_gate(double now, double target) {
  if (over_) return;
  if (end_time_ && now >= *end_time_) {
    ended();
    throw QuitRequested();
  }
  if (before_pass_) before_pass_(now, target);
  const int64_t poll_before = rollback_ ? choose_run_ahead(target) : -1;
  const bool going = session_->pass(nanos(now), nanos(target), waiting_, poll_before);
  // A hold that ended clears what it put on the screen.
  if (!shown_hold_.empty() && !session_->hold_text() && while_held_) {
    shown_hold_.clear();
    while_held_(shown_hold_);
  }
  if (rollback_) timeline_.set_confirmed(seconds_through(session_->peer_confirmed()));
  if (!going) {
    ended();
    throw QuitRequested();
  }
  note_progress(now);
}

int64_t OnlinePlay::choose_run_ahead(double target) {
  // Keys that came while this side kept the wall's pace may be late: the
  // game goes back for them before the pass hashes it as it stands.
  timeline_.rewind_if_late();
  // Ahead only in a battle, with a point kept that the other side's next
  // key cannot be older than; and never past a screenshot, which shows
  // final time.
  const bool in_battle = timeline_.can_go_back_to(seconds_through(session_->peer_confirmed()));
  const auto mark = timeline_.next_mark();
  const bool ahead = in_battle && !(mark && *mark <= target);
  session_->set_run_ahead(ahead ? run_ahead_ : 0, in_battle, net::kRunAhead);
  return nanos(timeline_.previous_poll());
}

void OnlinePlay::note_progress(double now) {
  if (!caught_up_ && !session_->behind(nanos(now))) {
    caught_up_ = true;
    caught_up_at_ = now;
    caught_up_after_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  const int64_t delay = rollback_ && timeline_.can_go_back_to(now) ? session_->margin_now() : session_->delay_now();
  const bool waiting = session_->alone();
  if (delay != shown_delay_ || waiting != shown_waiting_) {
    shown_delay_ = delay;
    shown_waiting_ = waiting;
    if (delay_observer_) delay_observer_(delay, waiting);
  }
}

void OnlinePlay::ended() {
  over_ = true;
  // No more keys come: what was played ahead of them stands.
  timeline_.end_as_played();
}

int OnlinePlay::finish(int status, bool quit_here) {
  // The link's own figure, before goodbye resets it; the wall's up to the
  // end of play, not of the goodbye.
  const double round_trip = session_->round_trip();
  const auto played = std::chrono::steady_clock::now();
  session_->finish();
  // For the benchmarks: what the link cost.
  if (const char* stats = std::getenv("VARKO_NET_STATS"); stats && *stats == '1') {
    char ahead[32];
    std::snprintf(ahead, sizeof ahead, "%.1f", static_cast<double>(run_ahead_) / 1e6);
    const std::string mode =
        rollback_ ? std::string("rollback: keys act at the next poll in battle, up to ") + ahead + " ms ahead"
                  : "lockstep";
    std::fprintf(stderr,
                 "varko: online stats: round trip %.1f ms, delay %.1f ms, sent %llu bytes, received %llu bytes, "
                 "virtual %.1f s, wall %.1f s, opponent's delay %.1f ms, %s, rollbacks %llu, frames re-run %llu, "
                 "polls re-run %llu, late keys %llu, level with the other side at virtual %.2f s, wall %.2f s, "
                 "battle delay %.1f ms, run-ahead up to %.1f ms\n",
                 round_trip * 1000, static_cast<double>(session_->latest_delay()) / 1e6,
                 static_cast<unsigned long long>(session_->bytes_sent()),
                 static_cast<unsigned long long>(session_->bytes_received()), timeline_.now(),
                 std::chrono::duration<double>(played - started_).count(),
                 static_cast<double>(session_->peer_delay()) / 1e6, mode.c_str(),
                 static_cast<unsigned long long>(timeline_.rewinds_made()),
                 static_cast<unsigned long long>(game_.snapshots ? game_.snapshots->frames_replayed() : 0),
                 static_cast<unsigned long long>(timeline_.polls_replayed()),
                 static_cast<unsigned long long>(timeline_.late_keys()), caught_up_at_, caught_up_after_,
                 static_cast<double>(session_->most_battle_margin()) / 1e6,
                 static_cast<double>(session_->most_run_ahead()) / 1e6);
  }
  if (session_->malformed() > 0)
    std::fprintf(stderr, "varko: dropped %llu bad packets\n", static_cast<unsigned long long>(session_->malformed()));
  // The host quit from its menu, and with its keys every game here did too.
  const bool host_quit = !is_host() && !over_ && !quit_here && status == 0;
  switch (session_->ending()) {
    case net::Ending::kNone:
      if (host_quit)
        std::fprintf(stderr, "varko: %s\n",
                     config_.role == net::SessionRole::kWatcher ? "the game is over: the host has left it"
                                                                : "the host has left the game");
      break;
    case net::Ending::kQuit: break;
    case net::Ending::kLeft: std::fprintf(stderr, "varko: %s\n", session_->message().c_str()); break;
    default:
      std::fprintf(stderr, "varko: %s\n", session_->message().c_str());
      status = 1;
      break;
  }
  return status;
}

}  // namespace varko

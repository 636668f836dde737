#pragma once
// A machine's online game, for either backend: the session, the handshake,
// the seed and score table from the host, and the hooks on the timeline
// (the clock gate, the other side's keys, which keys count).
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "backends/app_options.h"
#include "backends/net/online_session.h"
#include "backends/timeline/virtual_clock.h"
#include "core/game.h"

namespace varko {

namespace net {
class RendezvousHost;
class RendezvousJoin;
}  // namespace net

// The virtual time up to which every poll is final, for keys in by `stamp`
// nanoseconds.
double seconds_through(int64_t stamp);

// Online a side that keeps the wall's pace makes up at once no more lag
// than this (a wake a little late, a busy moment); more (a stall, a wait
// for the other side) it skips: it stays behind rather than race the wall.
// Over any two seconds it then plays at most 2.5 % more game than wall.
constexpr double kOnlineMostLag = 0.050;

class OnlinePlay {
 public:
  OnlinePlay(const AppOptions& options, Game& game, VirtualClock& timeline);
  ~OnlinePlay();
  OnlinePlay(const OnlinePlay&) = delete;
  OnlinePlay& operator=(const OnlinePlay&) = delete;

  // Opens the session and shakes hands: the host says where to join and
  // waits for its opponent (its clock starts only then), the others wait
  // for the host's welcome and take its seed and score table. `give_up` is
  // asked while waiting. Nothing, or the exit status when there is no game.
  // With `wait_for_opponent` false the host plays at once (title, menu and
  // all, as a window does) and an opponent may join until it begins a
  // battle of two pilots; the opponent then replays what it missed.
  std::optional<int> start(const std::function<bool()>& give_up, bool wait_for_opponent = true);
  float seed() const { return seed_; }
  // A game met by code: the host's code once it has one ("" otherwise), and
  // what it is doing before the game starts ("game code K7Q2XM",
  // "connecting…"), told as it changes (the window's title and words).
  const std::string& game_code() const { return game_code_; }
  void set_status_observer(std::function<void(const std::string&)> observer) { status_ = std::move(observer); }
  bool is_host() const { return config_.role == net::SessionRole::kHost; }

  // This machine's key bytes.
  void local_key(uint8_t byte);
  // Asked before each poll, from the gate (the scripted runs feed their
  // keys here).
  void set_before_pass(std::function<void(double now, double target)> hook) { before_pass_ = std::move(hook); }
  // Past this virtual time the run ends, whatever the other side has stamped.
  void set_end_time(std::optional<double> end) { end_time_ = end; }
  // Told of the delay in force, and on the host whether it waits for an
  // opponent (none yet, or the last one gone), whenever either changes (the
  // window's title).
  void set_delay_observer(std::function<void(int64_t nanos, bool waiting)> observer) {
    delay_observer_ = std::move(observer);
  }

  // Called while the game is held by the network (a pilot lost, see
  // OnlineSession::hold_text) with what holds it, and once with "" when the
  // hold is over; true gives up (the window closed). Headless sides leave it
  // unset: the session says so on stderr.
  void set_while_held(std::function<bool(const std::string& text)> hook) { while_held_ = std::move(hook); }

  // The end of this side's run: says goodbye and what broke the game off;
  // returns the exit status. `quit_here`: this machine asked to end (its
  // window closed, a signal); otherwise a game away from the host that
  // ended by itself ended on the host's keys (its Esc in the menu).
  int finish(int status, bool quit_here);
  net::OnlineSession& session() { return *session_; }
  // The online game ended from the other side: its host or pilot left, was
  // lost, or went apart from this game.
  bool broken_off() const {
    const net::Ending ending = session_->ending();
    return ending == net::Ending::kLost || ending == net::Ending::kLeft || ending == net::Ending::kDesync;
  }

 private:
  // The hooks on the session and the timeline, once the handshake is over.
  void install();
  void watch_waits();  // what the waits for the other side ask (a quit, a hold to show)
  void take_keys();    // the session's keys into the timeline
  void count_keys();   // which of them the game reads (online_key_counts)
  void hash_states();  // the hash both sides compare
  void play_ahead();   // rollback: the confirmed time, and the lockstep wait before final time
  // The clock's gate, before each poll: the network's pass, and what it
  // says of the delay and of catching up.
  void pass_gate(double now, double target);
  // Rollback: how far the pass may play ahead; the previous poll's stamp.
  int64_t choose_run_ahead(double target);
  void note_progress(double now);
  // The host as joined, for the token kept to come back to it.
  std::string host_key() const;
  // The run is over here (the other side gone, or the script's end).
  void ended();

  // By game code: registers with the rendezvous (host) or pairs through it
  // (the others) and makes the session over WebRTC. Nothing, or the exit
  // status with the one line said.
  std::optional<int> meet_by_code(const std::function<bool()>& give_up);
  void say_status(const std::string& text);

  Game& game_;
  VirtualClock& timeline_;
  net::SessionConfig config_;
  // Game codes (before the session, which holds links that signal through
  // them, so that it goes first).
  bool by_code_ = false;
  AppOptions code_options_;
  std::string game_code_;
#ifdef VARKO_HAVE_WEBRTC
  std::unique_ptr<net::RendezvousHost> code_host_;
  std::unique_ptr<net::RendezvousJoin> code_join_;
  bool code_lost_said_ = false;
#endif
  std::function<void(const std::string&)> status_;
  std::unique_ptr<net::OnlineSession> session_;
  float seed_ = 0;
  std::optional<float> wanted_seed_;
  std::optional<double> end_time_;
  bool over_ = false;
  // Two pilots' game played ahead of the other side's keys, put right when
  // they come (not for --lockstep, nor for a spectator).
  bool rollback_ = false;
  // How far ahead of the other side's keys it may play in a battle.
  int64_t run_ahead_ = 0;
  // For the benchmarks (VARKO_KEY_TIMES=1): on the machine's steady clock,
  // when each key of this side was pressed and when each key first acted
  // here, by its stamp, so that two sides on one machine can be compared.
  bool key_times_ = false;
  std::deque<double> pressed_;
  std::unordered_set<int64_t> acted_;
  int64_t shown_delay_ = -1;
  // When this side was first level with the other (at once, unless it came
  // in late and replayed what it missed): virtual and wall seconds.
  bool caught_up_ = false;
  double caught_up_at_ = 0, caught_up_after_ = 0;
  bool shown_waiting_ = false;
  std::chrono::steady_clock::time_point started_;
  std::function<void(double, double)> before_pass_;
  std::function<void(int64_t, bool)> delay_observer_;
  std::function<bool(const std::string&)> while_held_;
  std::function<bool()> waiting_;
  std::string shown_hold_;
};

}  // namespace varko

#pragma once
// One machine's part in an online game, over a transport (ENet by address
// and port, or WebRTC links met by code): the host (the player's plane, the
// seed, the score table), the opponent (pilot 2) or a spectator.
// The host backends ask it before their clock passes a time (pass) and
// hand it this machine's key bytes; it gives back every key that takes
// effect, stamped with its virtual time, for their timeline.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/net/game_version.h"
#include "backends/net/lockstep.h"
#include "backends/net/net_message.h"
#include "backends/net/round_trip.h"
#include "backends/net/transport.h"

namespace varko::net {

enum class SessionRole { kHost, kOpponent, kWatcher };

struct SessionConfig {
  SessionRole role = SessionRole::kHost;
  // Over ENet: the host to join, or the address to host on ("" for all).
  // Over another transport, only named in messages.
  std::string address;
  uint16_t port = 27740;
  std::string version;  // the program's
  uint64_t data_hash = 0;
  // Wall seconds, for the peer's silence and the pace of sending; tests put
  // a clock of their own here.
  std::function<double()> wall_clock;
  double peer_timeout = 5.0;  // wall seconds without a packet: connection lost
  int max_watchers = 16;
  // Wall seconds a connection may stay without a hello before the host
  // drops it, so that silent peers cannot hold the door shut.
  double hello_timeout = 2.0;
  // Wall seconds an opponent or spectator keeps trying to get in.
  double join_timeout = 20.0;
  // Host: announce the game on the local network (see lobby.h).
  bool announce = false;
  // Wall seconds a battle of two pilots is held for pilot 2 when its link
  // goes (the host), and a pilot who lost its host keeps trying to get back
  // in (0: neither).
  double rejoin_wait = 60.0;
  // Opponent: the token of an earlier welcome to this game, if it has one;
  // it comes back anew.
  uint64_t rejoin = 0;
  // How this side's clock moves, for the other side to know.
  Pace pace = Pace::kWall;
};

// Why an online game ended before its time.
enum class Ending { kNone, kLost, kLeft, kDesync, kRefused, kQuit };

class OnlineSession {
 public:
  // Over ENet, at config.address and config.port.
  explicit OnlineSession(SessionConfig config);
  // Over the transport given (a host's takes its peers, another's connects
  // to the host), not yet opened.
  OnlineSession(SessionConfig config, std::unique_ptr<Transport> transport);
  ~OnlineSession();
  OnlineSession(const OnlineSession&) = delete;
  OnlineSession& operator=(const OnlineSession&) = delete;

  // Host: listens. Opponent and spectator: connects and says hello. False
  // with the reason when it cannot.
  bool open(std::string& problem);
  // The port the host listens on (the one asked, or the one the system
  // picked for port 0).
  uint16_t port() const;
  // Host: whether its game is announced on any local network.
  bool announced() const;

  // Host: whether an opponent may take the seat now (not once a battle of
  // two pilots has begun without one); asked at each hello. An opponent
  // that goes while the seat would be shut takes that battle with it: the
  // game goes back to the title. Elsewhere its keys never counted, and the
  // game goes on.
  void set_seat_open(std::function<bool()> open) { seat_open_ = std::move(open); }
  // Opponent: whether it flies a battle of two pilots now; one that loses
  // its host there keeps trying to get back in rather than end.
  void set_in_battle(std::function<bool()> in_battle) { in_battle_ = std::move(in_battle); }
  // What holds the game, while something does, for every screen: the host
  // waiting for pilot 2 (also as its spectators hear it), or pilot 2
  // knocking to get back in.
  std::optional<std::string> hold_text() const;
  // The welcome's token, for coming back anew (0 for none).
  uint64_t rejoin_token() const { return my_token_; }
  // Host: what it sends everyone who joins. Call before wait_for_opponent.
  void set_welcome(const Welcome& welcome) { welcome_ = welcome; }
  // Host: waits until an opponent has joined and its first word has come
  // (so it has the welcome); false when `give_up` said so (a quit) first.
  // An opponent seated but lost before that gives its seat back.
  bool wait_for_opponent(const std::function<bool()>& give_up);
  // Opponent and spectator: says hello until the host's welcome comes;
  // false, with ending() and message() set, when refused or unanswered.
  bool wait_for_welcome(const std::function<bool()>& give_up);
  const Welcome& welcome() const { return welcome_; }

  // Where the keys go: origin, virtual time in nanoseconds, key byte.
  // Keys that came before it (with the welcome) are handed over at once.
  void set_key_sink(std::function<void(Origin, int64_t, uint8_t)> sink);
  // The hash of the game and its screen, asked at the first poll of each
  // virtual second.
  void set_state_hash(std::function<uint64_t()> hash) { state_hash_ = std::move(hash); }

  // A key byte of this machine; it is stamped at the next pass. False for
  // one that does not go into the game (not a pilot-2 key, on the opponent).
  bool local_key(uint8_t byte);
  // Before the clock moves from now to target (nanoseconds): sends, then
  // waits until the other side's keys up to target are in. False when the
  // online game has ended (see ending()); the caller stops its game then.
  // `give_up` is asked while waiting (a quit).
  // With rollback the caller names the start of the poll before on its
  // timeline (`poll_before`), which goes back when its game does: the hash
  // of a second is then the one of its first poll as played on final keys.
  bool pass(int64_t now, int64_t target, const std::function<bool()>& give_up, int64_t poll_before = -1);
  // Rollback: the clock may pass up to `nanos` beyond what the other side
  // has confirmed (0: lockstep); `immediate` makes this side's keys act at
  // its next poll, or sooner than the delay where the other side runs up to
  // `peer_ahead` past our promises (see Lockstep::set_immediate).
  void set_run_ahead(int64_t nanos, bool immediate, int64_t peer_ahead = 0) {
    run_ahead_ = nanos;
    lockstep_.set_immediate(immediate, peer_ahead);
  }
  // Up to where the other pilot's keys are all in.
  // A host alone has no one to wait for: all it has played is final.
  int64_t peer_confirmed() const { return std::max(lockstep_.peer_confirmed(), alone_through_); }
  // Between polls: looks after the network for `seconds` of the wall (a
  // side that keeps the wall's pace waits here).
  void idle(double seconds);
  // Between polls, once: reads what came and answers it (the link's
  // acknowledgements too), and says this side's word if it is due.
  void look_after();
  // The socket the session reads, for a wait that wakes when a packet
  // comes; -1 where there is none, or it is not a descriptor.
  int socket() const;
  // The end of this side's run: tells the others and waits, briefly, for
  // that to leave (not for a peer that is lost).
  void finish();

  // A spectator, or an opponent that joined a host already playing: it came
  // in late and replays what it missed at full speed, unseen, until it is
  // level with where the host's game is now; from then on never again (a
  // side held up later stays behind by what it lost). True while it does.
  bool behind(int64_t now);
  // How much of the way there it has come (0 to 1).
  double catch_up_share(int64_t now) const;
  // The wall seconds this side waits, before its poll at `now` of `poll`
  // seconds, to meet the other side's game where this one is ahead of it:
  // half a lead of more than two frames (once a round trip and a quarter
  // second, so that it waits once for what it is told once), two per cent
  // of the poll for a
  // lead of more than half a frame, otherwise none. Only in a battle played
  // ahead (in lockstep the side ahead waits for the other's promises), and
  // where both keep the wall's pace: a side played flat out is met by its
  // own waiting.
  double wait_to_meet(int64_t now, double poll);
  // Opponent and spectator: where the host's game is now, as far as this
  // side can tell (nanoseconds).
  double host_now() const;
  Ending ending() const { return ending_; }
  const std::string& message() const { return message_; }
  // Host: no opponent in the seat (none yet, or the last one gone).
  bool alone() const;
  int64_t delay_now() const { return lockstep_.delay_at(last_now_); }
  // How long after its poll this side's keys act now: the delay, or less
  // (nothing on most links) in a battle played ahead.
  int64_t margin_now() const { return lockstep_.margin_at(last_now_); }
  // The latest delay chosen (host) or taken (opponent), in force now or soon.
  int64_t latest_delay() const { return lockstep_.latest_delay().delay; }
  // Host: the delay the opponent says it has taken (the same, once agreed).
  int64_t peer_delay() const { return lockstep_.peer_delay().delay; }
  // In battles played ahead: the longest this side's keys waited past their
  // poll, and the furthest its clock went past the other side's keys.
  int64_t most_battle_margin() const { return most_battle_margin_; }
  int64_t most_run_ahead() const { return most_run_ahead_; }
  // Counters, for tests and benchmarks.
  uint64_t malformed() const { return malformed_; }
  uint64_t bytes_sent() const;
  uint64_t bytes_received() const;
  // Seconds, the mean of the echoed stamps, with the peer of this game (the
  // last one, once it has gone); 0 until known.
  double round_trip() const { return round_trip_.mean(); }

  struct Impl;
  struct PeerState;

 private:
  void service(int wait_ms);
  void look_after_peers();
  void on_packet(Link* peer, const uint8_t* data, std::size_t size);
  void on_connect(Link* peer);
  void on_disconnect(Link* peer);
  void handle_hello(Link* peer, const Hello& hello);
  void handle_input(Link* peer, const Input& input);
  // The other side's send stamp, kept for the echo; and the round trip of
  // ours that it echoes.
  void heard_stamp(Link* peer, int64_t sent_at, int64_t echo);
  void handle_hash(const StateHash& hash);
  void unseat_opponent(const char* why);
  // Host: the opponent's link is gone. In a battle of two pilots the game
  // is held for it (rejoin_wait); elsewhere it is gone (opponent_gone).
  void opponent_lost(const std::string& why);
  void end_hold(const char* why);
  // Host: what the departed pilot sent is all it sent.
  void settle_opponent();
  void tell_watchers(const Hold& hold);
  // Host: the pilot who left, back on a new connection with all it had.
  void take_back(Link* peer);
  // Host: the pilot who left comes back with nothing: the held battle is
  // handed to it as to a late opponent. False outside a battle.
  bool start_anew();
  // A new connection to the same pilot: every word due at once.
  void new_connection();
  // Opponent: its host lost in a battle, it knocks to get back in.
  bool may_go_away() const;
  void go_away(const std::string& why);
  void came_back();
  bool connect_to_host();
  void knock();
  // Host: a seated opponent whose first word has not come in time.
  bool first_word_overdue() const;
  Role my_role() const;
  // Host: its opponent has arrived; others: the welcome has come.
  bool playing() const;
  // Host: the seat is free again, for an opponent that starts from nothing.
  void seat_freed();
  // Host: the opponent is gone (lost, left, or its game went apart from
  // ours). What it sent stands; past its last key and promise it pressed
  // nothing new, as this side guessed; in a battle of two pilots the game
  // goes back to the title at a stamp beyond all that; the seat is free
  // again.
  void opponent_gone(const std::string& why, bool desync = false);
  // Host: the keys earlier opponents flew with, to the one seated now.
  void feed_history();
  void drop_peer(Link* peer);
  // Host: after a refusal, the goodbye in order, then the slot back.
  void close_later(Link* peer);
  void say_hello();
  // Pilots: this side's word to the other, when it is due.
  void send_word(bool waiting);
  // A pilot far behind on this side's keys (an opponent that joined late):
  // the rest of them, in order and reliably, as far as its link takes.
  void send_history();
  // Host: what spectators lack, in a few messages each, as far as their
  // links keep up; true when every one has it all.
  bool feed_watchers();
  void sink(Origin origin, const StampedKey& key);
  // Hands a key to the game and, on the host, keeps it for spectators.
  void take_key(Origin origin, const StampedKey& key);
  // Words and welcomes go with this side's stamp, words with the echo of
  // the peer's too.
  void send_to(Link* peer, const Message& message, bool reliable = true);
  PeerState* state_of(Link* peer) const;
  void end(Ending ending, std::string message);
  void adapt_delay();
  void check_hashes();
  double wall() const;

  SessionConfig config_;
  std::unique_ptr<Impl> impl_;
  Lockstep lockstep_;
  // Spectators: both pilots' keys as the host passes them on.
  KeyFeed watched_[2] = {KeyFeed(Origin::kHost), KeyFeed(Origin::kOpponent)};
  // Opponent: the keys of the opponents before it, from the host.
  KeyFeed history_{Origin::kOpponent};
  Welcome welcome_;
  std::function<void(Origin, int64_t, uint8_t)> sink_;
  std::function<uint64_t()> state_hash_;
  std::function<bool()> seat_open_;
  std::vector<uint8_t> pending_keys_;
  std::vector<std::pair<Origin, StampedKey>> early_keys_;
  std::vector<StampedKey> fresh_;
  // What the last word said, and when.
  int64_t sent_confirmed_ = -2;
  int64_t sent_keys_ = 0;
  int64_t sent_acked_ = 0;
  // Keys of this side handed to the other as history, by number.
  int64_t history_sent_ = 0;
  double last_send_ = -1e9;
  int64_t last_now_ = 0;
  double last_heard_ = 0;
  double last_service_ = -1e9;
  double last_feed_ = -1e9;
  double last_adapt_ = -1e9;
  bool welcomed_ = false;
  double welcomed_at_ = 0;  // the wall's time the welcome came
  // This side has been level with the other's game once (or never had to
  // catch up).
  bool level_ = false;
  double next_meeting_ = -1e9;
  // Spectator: how the host says it keeps time.
  Pace host_pace_ = Pace::kWall;
  // Host: its opponent's first word has come; the game can start.
  bool arrived_ = false;
  bool peer_left_ = false;
  // Host: when its opponent took the seat (wall seconds).
  double seated_at_ = 0;
  double last_busy_said_ = -1e9;
  // To the peer of this game; it stays across a new connection to the same
  // side (the same link, most likely) until measured anew.
  RoundTrip round_trip_;
  // Opponent: the host said it was letting another pilot in.
  bool told_busy_ = false;
  std::function<bool()> in_battle_;
  // Host: the token of the opponent in the seat (or held for), its welcome,
  // and the hold: until when, and whether a new game of pilot 2 has been
  // seated in it (the first one's keys then final).
  uint64_t opponent_token_ = 0;
  Welcome opponent_welcome_;
  bool holding_ = false;
  double hold_until_ = 0;
  bool hold_settled_ = false;
  // Opponent: its own token; knocking to get back in, until when.
  uint64_t my_token_ = 0;
  bool away_ = false;
  double away_until_ = 0;
  // Spectator: the host's last word on a hold, and when it came.
  int watched_hold_ = 0;
  double watched_hold_from_ = 0;
  ByeReason bye_reason_ = ByeReason::kOver;
  // Host: what became of an opponent whose connection closed.
  std::string gone_why_;
  Ending ending_ = Ending::kNone;
  std::string message_;
  uint64_t malformed_ = 0;
  // Hashes by virtual second, mine and the other side's, until compared.
  std::deque<StateHash> my_hashes_, peer_hashes_;
  int64_t hashed_second_ = -1;
  int64_t run_ahead_ = 0;
  int64_t most_battle_margin_ = 0;
  int64_t most_run_ahead_ = 0;
  // Host: how far it has played with no opponent in the seat.
  int64_t alone_through_ = -1;
  // With rollback: the hash of the latest second begun, until the poll it
  // was taken at is final.
  std::optional<StateHash> unsure_hash_;
  int64_t unsure_at_ = 0;
};

// The ENet transport a session of `config` has when given none: a host on
// config.port with room for its opponent, spectators and spare
// connections, or a side connecting to config.address and port.
std::unique_ptr<Transport> enet_transport(const SessionConfig& config);

// "HOST", "HOST:PORT" or "[V6]:PORT" into its parts; false when malformed.
bool parse_address(const std::string& text, std::string& host, uint16_t& port);

}  // namespace varko::net

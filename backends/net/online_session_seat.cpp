#include "backends/net/online_session_parts.h"

namespace varko::net {

using namespace session_parts;

void OnlineSession::say_hello() {
  Hello hello;
  hello.role = config_.role == SessionRole::kWatcher ? Role::kWatcher : Role::kOpponent;
  hello.version = config_.version;
  hello.data_hash = config_.data_hash;
  hello.rejoin = away_ ? my_token_ : config_.rejoin;
  hello.resume = away_ && my_token_ != 0;
  // The first goes in order; those after it go alone, for a link that
  // loses the first.
  send_to(impl_->game_peer, hello, impl_->last_hello < 0);
  impl_->last_hello = wall();
}

void OnlineSession::handle_hello(Link* peer, const Hello& hello) {
  PeerState* state = state_of(peer);
  std::optional<Refusal> refusal;
  bool rejoining = false;
  if (hello.protocol != kProtocolVersion) {
    refusal = Refusal::kProtocol;
  } else if (hello.version != config_.version) {
    refusal = Refusal::kVersion;
  } else if (hello.data_hash != config_.data_hash) {
    refusal = Refusal::kData;
  } else if (hello.role == Role::kOpponent && hello.rejoin != 0 && hello.rejoin == opponent_token_ &&
             (holding_ || (arrived_ && impl_->game_peer))) {
    // The pilot who left, on a new connection: the token is the one of the
    // pilot seated last, so all it has is what this side has of it.
    if (hello.resume) {
      take_back(peer);
      return;
    } else {
      // Anew, it is handed the game so far as a late opponent is.
      rejoining = start_anew();
      if (impl_->log_full) refusal = Refusal::kHistory;
    }
  } else if (hello.role == Role::kOpponent && hello.resume) {
    refusal = Refusal::kNotHeld;
  } else if (hello.role == Role::kOpponent && impl_->game_peer) {
    refusal = arrived_ ? Refusal::kFull : Refusal::kBusy;
  } else if (hello.role == Role::kOpponent && !rejoining && seat_open_ && !seat_open_()) {
    refusal = Refusal::kStarted;
  } else if (hello.role == Role::kOpponent && impl_->log_full) {
    // What it would replay is no longer all kept.
    refusal = Refusal::kHistory;
  } else if (hello.role == Role::kWatcher &&
             (impl_->watchers.size() >= static_cast<std::size_t>(config_.max_watchers) || impl_->log_full)) {
    refusal = Refusal::kFull;
  }
  if (refusal) {
    // One that is told "busy" knocks again and again: once a second is
    // enough to say so.
    if (*refusal != Refusal::kBusy || wall() - last_busy_said_ >= 1.0) {
      std::fprintf(stderr, "varko: refused a %s: %s\n", hello.role == Role::kWatcher ? "spectator" : "player",
                   refusal_line(*refusal, hello.role, hello.version, config_.version).c_str());
      if (*refusal == Refusal::kBusy) last_busy_said_ = wall();
    }
    send_to(peer, Refuse{*refusal, config_.version, config_.data_hash});
    close_later(peer);
    return;
  }
  // The opponent starts where this side's promises end: everything before
  // is the host's alone, and the opponent replays it.
  welcome_.start = std::max<int64_t>(0, lockstep_.confirmed());
  // The keys earlier opponents flew with follow, for an opponent's replay.
  welcome_.history = hello.role == Role::kOpponent ? static_cast<int64_t>(impl_->log[1].size()) : 0;
  welcome_.rejoin = hello.role == Role::kOpponent ? new_rejoin_token() : 0;
  state->welcome = welcome_;
  send_to(peer, welcome_);
  if (hello.role == Role::kOpponent) {
    state->kind = PeerKind::kOpponent;
    impl_->game_peer = peer;
    opponent_token_ = welcome_.rejoin;
    opponent_welcome_ = welcome_;
    last_heard_ = wall();
    seated_at_ = wall();
    return;
  }
  // A spectator is fed everything so far, then follows live; one that comes
  // while the game is held is told so too.
  state->kind = PeerKind::kWatcher;
  impl_->watchers.push_back(peer);
  if (holding_) send_to(peer, Hold{static_cast<uint16_t>(std::max(1, whole_seconds(hold_until_ - wall())))});
}

void OnlineSession::unseat_opponent(const char* why) {
  if (Link* peer = impl_->game_peer) drop_peer(peer);
  impl_->game_peer = nullptr;
  std::fprintf(stderr, "varko: %s; waiting for another opponent\n", why);
  seat_freed();
}

void OnlineSession::seat_freed() {
  lockstep_.reset_peer(impl_->log[static_cast<int>(Origin::kHost)]);
  history_sent_ = 0;
  sent_keys_ = 0;
  sent_confirmed_ = -2;
  sent_acked_ = 0;
}

void OnlineSession::opponent_gone(const std::string& why, bool desync) {
  if (holding_) {
    holding_ = false;
    tell_watchers(Hold{0});
  }
  if (Link* peer = impl_->game_peer) {
    if (desync) {
      // It is told why, in order, before it goes.
      send_to(peer, Bye{ByeReason::kDesync});
      close_later(peer);
    } else {
      drop_peer(peer);
    }
  }
  impl_->game_peer = nullptr;
  // One that never played leaves nothing behind (unless it came back anew
  // to a held battle, whose first pilot 2 played it).
  const bool played = arrived_ || hold_settled_;
  const bool in_battle = played && seat_open_ && !seat_open_();
  if (played && !hold_settled_) {
    // Every key it sent is final, and so is all it promised; after that it
    // pressed nothing new, which is what this side guessed: what it played
    // ahead stands. The next opponent starts past all of it, and so does
    // the return to the title, from a poll still to be played, on every
    // machine at that stamp.
    settle_opponent();
  }
  if (played) {
    if (in_battle) take_key(lockstep_.me(), lockstep_.stamp(last_now_, kBackToTitle));
    alone_through_ = std::max(alone_through_, lockstep_.confirmed());
  }
  hold_settled_ = false;
  opponent_token_ = 0;
  arrived_ = false;
  peer_left_ = false;
  bye_reason_ = ByeReason::kOver;
  gone_why_.clear();
  peer_hashes_.clear();
  seat_freed();
  std::fprintf(stderr, "varko: %s; %swaiting for another opponent\n", why.c_str(),
               in_battle ? "back to the title, " : "");
  std::fflush(stderr);
}

void OnlineSession::settle_opponent() {
  lockstep_.confirm_at_least(std::max(lockstep_.peer_confirmed(), lockstep_.peer_last_stamp()));
  alone_through_ = std::max(alone_through_, lockstep_.confirmed());
}

void OnlineSession::opponent_lost(const std::string& why) {
  const bool in_battle = arrived_ && seat_open_ && !seat_open_();
  if (!in_battle || holding_ || config_.rejoin_wait <= 0) {
    opponent_gone(why);
    return;
  }
  // In a battle of two pilots the game holds where it stands until the
  // pilot comes back or its time is up. What it played ahead of the pilot's
  // last word stays a guess meanwhile: a pilot that comes back with its
  // game may bring keys it pressed there (and the game goes back for them),
  // one that comes back anew takes it as final, as the game does at the end.
  if (Link* peer = impl_->game_peer) drop_peer(peer);
  impl_->game_peer = nullptr;
  holding_ = true;
  hold_until_ = wall() + config_.rejoin_wait;
  peer_left_ = false;
  bye_reason_ = ByeReason::kOver;
  gone_why_.clear();
  const int seconds = whole_seconds(config_.rejoin_wait);
  tell_watchers(Hold{static_cast<uint16_t>(std::clamp<int>(seconds, 1, kMostHoldSeconds))});
  std::fprintf(stderr, "varko: %s; pilot 2 lost: waiting %d s for them to come back\n", why.c_str(), seconds);
  std::fflush(stderr);
}

void OnlineSession::end_hold(const char* why) {
  holding_ = false;
  tell_watchers(Hold{0});
  std::fprintf(stderr, "varko: %s\n", why);
  std::fflush(stderr);
}

void OnlineSession::take_back(Link* peer) {
  // Its game and everything said stand: only the connection is new. What
  // each side lacks of the other's goes again with the next words.
  if (Link* old = impl_->game_peer; old && old != peer) drop_peer(old);
  PeerState* state = state_of(peer);
  state->kind = PeerKind::kOpponent;
  state->welcome = opponent_welcome_;
  send_to(peer, state->welcome);
  impl_->game_peer = peer;
  last_heard_ = wall();
  seated_at_ = wall();
  new_connection();
  if (holding_) {
    end_hold("pilot 2 is back: the game goes on");
  } else {
    std::fprintf(stderr, "varko: pilot 2 came back on a new connection\n");
  }
}

bool OnlineSession::start_anew() {
  // Its old connection, not yet seen gone, is gone now: outside a battle
  // the seat is simply free again.
  if (!holding_) opponent_lost("pilot 2 starts anew");
  if (!holding_) return false;
  if (Link* old = impl_->game_peer) drop_peer(old);
  impl_->game_peer = nullptr;
  // What the pilot flew with before is final; the new game of it replays
  // that and goes on from where the host holds.
  if (!hold_settled_) settle_opponent();
  hold_settled_ = true;
  arrived_ = false;
  peer_hashes_.clear();
  seat_freed();
  return true;
}

void OnlineSession::new_connection() {
  // The same link as before, most likely: the round trip stays what was
  // last measured until the new connection's words measure it anew.
  sent_keys_ = -1;
  sent_confirmed_ = -2;
  sent_acked_ = -1;
  last_send_ = -1e9;
  history_sent_ = lockstep_.first_unacknowledged();
}

bool OnlineSession::may_go_away() const {
  return config_.role == SessionRole::kOpponent && welcomed_ && !away_ && config_.rejoin_wait > 0 && in_battle_ &&
         in_battle_();
}

void OnlineSession::go_away(const std::string& why) {
  if (Link* peer = impl_->game_peer) drop_peer(peer);
  impl_->game_peer = nullptr;
  away_ = true;
  away_until_ = wall() + config_.rejoin_wait;
  impl_->knock_again = wall();
  std::fprintf(stderr, "varko: %s; the host is lost: trying to get back in for %d s\n", why.c_str(),
               whole_seconds(config_.rejoin_wait));
  std::fflush(stderr);
}

void OnlineSession::came_back() {
  away_ = false;
  last_heard_ = wall();
  new_connection();
  std::fprintf(stderr, "varko: back in the game\n");
  std::fflush(stderr);
}

bool OnlineSession::connect_to_host() {
  impl_->game_peer = impl_->transport->connect();
  if (!impl_->game_peer) return false;
  new_peer_state(*impl_, impl_->game_peer, PeerKind::kHost, wall(), wall());
  impl_->last_hello = -1e9;
  impl_->connect_start_peer = wall();
  return true;
}

void OnlineSession::knock() {
  Link* peer = impl_->game_peer;
  // A connection that did not come about within its time (the link was
  // still cut) is made anew.
  if (peer && !peer->connected() && wall() - impl_->connect_start_peer > impl_->transport->connect_time()) {
    drop_peer(peer);
    peer = nullptr;
    impl_->knock_again = wall();
  }
  if (!peer && wall() >= impl_->knock_again) {
    impl_->knock_again = wall() + kKnockInterval;
    connect_to_host();
  } else if (peer && peer->connected() && wall() - impl_->last_hello >= kHelloInterval) {
    say_hello();
  }
}

std::optional<std::string> OnlineSession::hold_text() const {
  if (holding_)
    return "pilot 2 lost: waiting " + std::to_string(whole_seconds(hold_until_ - wall())) + " s for them to come back";
  if (away_)
    return "the host is lost: trying to get back in for " + std::to_string(whole_seconds(away_until_ - wall())) + " s";
  if (config_.role == SessionRole::kWatcher && watched_hold_ > 0) {
    const double left = watched_hold_ - (wall() - watched_hold_from_);
    if (left > 0) return "pilot 2 lost: waiting " + std::to_string(whole_seconds(left)) + " s for them to come back";
  }
  return std::nullopt;
}

bool OnlineSession::first_word_overdue() const {
  // Counted from its seating, not from its last sign of life: a peer that
  // answers the link's pings but never plays cannot keep the seat either.
  return config_.role == SessionRole::kHost && impl_->game_peer && !arrived_ &&
         wall() - seated_at_ > config_.peer_timeout;
}

Role OnlineSession::my_role() const { return config_.role == SessionRole::kWatcher ? Role::kWatcher : Role::kOpponent; }

bool OnlineSession::alone() const { return config_.role == SessionRole::kHost && !arrived_; }

bool OnlineSession::wait_for_opponent(const std::function<bool()>& give_up) {
  while (!arrived_) {
    if (give_up && give_up()) return false;
    // Seated, but its first word never came: the seat goes to the next.
    if (first_word_overdue()) unseat_opponent("the opponent never arrived");
    service(impl_->game_peer ? 2 : 20);
  }
  last_heard_ = wall();
  return true;
}

bool OnlineSession::wait_for_welcome(const std::function<bool()>& give_up) {
  const std::string& where = config_.address;
  while (!welcomed_ && ending_ == Ending::kNone) {
    if (give_up && give_up()) {
      end(Ending::kQuit, "");
      return false;
    }
    const double waited = wall() - impl_->connect_start;
    Link* peer = impl_->game_peer;
    const bool connected = peer && peer->connected();
    if (waited > config_.join_timeout || (!impl_->ever_connected && waited > kConnectWait)) {
      // A host that answered but never let us in is busy (its door held by
      // others, or its answers lost); one that never answered is not there.
      if (told_busy_) {
        end(Ending::kRefused, refusal_line(Refusal::kBusy, my_role(), "", config_.version));
      } else {
        end(Ending::kLost, impl_->ever_connected
                               ? "the host at " + where + " is busy: it answered but did not let us in"
                               : "no answer from " + where);
      }
      break;
    }
    if (!peer && wall() >= impl_->knock_again) {
      // The host dropped the connection before letting us in: knock again.
      if (!connect_to_host()) {
        end(Ending::kLost, "cannot connect to " + where);
        break;
      }
    } else if (connected && wall() - impl_->last_hello >= kHelloInterval) {
      say_hello();
    }
    service(10);
  }
  last_heard_ = wall();
  if (!welcomed_ || ending_ != Ending::kNone) return false;
  // The host starts its clock at our first word.
  if (config_.role == SessionRole::kOpponent) send_word(true);
  return true;
}

}  // namespace varko::net

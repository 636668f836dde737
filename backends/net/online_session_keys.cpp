#include "backends/net/online_session_parts.h"

namespace varko::net {

using namespace session_parts;

void OnlineSession::handle_input(Link* peer, const Input& input) {
  (void)peer;
  fresh_.clear();
  if (config_.role == SessionRole::kOpponent && input.origin == Origin::kOpponent) {
    // The keys of the opponents before this one, which the host's game
    // flew with: they are replayed here as they were there.
    const int64_t wanted = welcome_.history;
    if (input.first + static_cast<int64_t>(input.keys.size()) > wanted ||
        history_.take(input, fresh_) != Take::kTaken) {
      ++malformed_;
      return;
    }
    for (const StampedKey& key : fresh_) sink(Origin::kOpponent, key);
    return;
  }
  if (config_.role == SessionRole::kWatcher) {
    // Both pilots' keys, passed on by the host, each in its own order.
    host_pace_ = input.pace;
    const Take taken = watched_[static_cast<int>(input.origin)].take(input, fresh_);
    if (taken != Take::kTaken) ++malformed_;
    for (const StampedKey& key : fresh_) sink(input.origin, key);
    return;
  }
  // The opponent flies pilot 2 and nothing else.
  if (config_.role == SessionRole::kHost) {
    for (const StampedKey& key : input.keys) {
      if (!pilot_two_key(key.byte & 0x7F)) {
        ++malformed_;
        return;
      }
    }
  }
  const Take taken = lockstep_.take_input(input, fresh_);
  if (taken == Take::kBad) {
    ++malformed_;
    return;
  }
  if (config_.role == SessionRole::kHost && !arrived_ && impl_->game_peer) {
    arrived_ = true;
    if (holding_) end_hold("pilot 2 is back, anew: the game goes on");
    // Its keys are the opponent's from here on, as the first one's were.
    hold_settled_ = false;
    // A host that played alone chose its delay for no link at all: the
    // opponent's is chosen at once, not at the next second of the game,
    // which a lockstep too tight for the link would be long in reaching.
    adapt_delay();
  }
  // An opponent that joined a host already playing replays what it missed
  // and cannot press keys for that past: it promises none there, so that
  // the host need not wait while it catches up.
  constexpr int64_t kCatchingUp = 500'000'000;
  // (Not in a battle played ahead: there the host's word runs ahead of
  // this side by design, and keys act at once.)
  if (config_.role == SessionRole::kOpponent && !lockstep_.immediate() &&
      lockstep_.peer_confirmed() - last_now_ > kCatchingUp)
    lockstep_.confirm_at_least(lockstep_.peer_confirmed());
  for (const StampedKey& key : fresh_) take_key(input.origin, key);
}

void OnlineSession::set_key_sink(std::function<void(Origin, int64_t, uint8_t)> sink) {
  sink_ = std::move(sink);
  for (const auto& [origin, key] : early_keys_) sink_(origin, key.stamp, key.byte);
  early_keys_.clear();
}

void OnlineSession::sink(Origin origin, const StampedKey& key) {
  if (sink_) {
    sink_(origin, key.stamp, key.byte);
  } else {
    early_keys_.emplace_back(origin, key);
  }
}

void OnlineSession::take_key(Origin origin, const StampedKey& key) {
  sink(origin, key);
  if (config_.role != SessionRole::kHost || impl_->log_full) return;
  impl_->log[static_cast<int>(origin)].push_back(key);
  if (impl_->log[0].size() + impl_->log[1].size() >= kMaxLogKeys) {
    // Past this the spectators cannot be served: they are told the game is
    // over for them, and no more come in.
    impl_->log_full = true;
    for (Link* watcher : impl_->watchers) {
      send_to(watcher, Bye{});
      close_later(watcher);
    }
    impl_->watchers.clear();
  }
}

void OnlineSession::feed_history() {
  Link* peer = impl_->game_peer;
  PeerState* state = peer ? state_of(peer) : nullptr;
  if (!state || state->kind != PeerKind::kOpponent) return;
  const std::vector<StampedKey>& log = impl_->log[static_cast<int>(Origin::kOpponent)];
  const auto total = std::min(static_cast<std::size_t>(state->welcome.history), log.size());
  while (static_cast<std::size_t>(state->sent[1]) < total && peer->buffered() < kHistoryWindow) {
    const auto from = static_cast<std::size_t>(state->sent[1]);
    const std::size_t n = std::min(kMaxKeysPerMessage, total - from);
    Input chunk;
    chunk.origin = Origin::kOpponent;
    chunk.first = state->sent[1];
    chunk.keys.assign(log.begin() + static_cast<std::ptrdiff_t>(from),
                      log.begin() + static_cast<std::ptrdiff_t>(from + n));
    chunk.delay = lockstep_.latest_delay();
    send_to(peer, chunk);
    state->sent[1] += static_cast<int64_t>(n);
  }
}

void OnlineSession::handle_hash(const StateHash& hash) {
  if (!peer_hashes_.empty() && hash.second <= peer_hashes_.back().second) {
    ++malformed_;
    return;
  }
  peer_hashes_.push_back(hash);
  if (peer_hashes_.size() > kMaxHashes) peer_hashes_.pop_front();
  check_hashes();
}

void OnlineSession::check_hashes() {
  while (!my_hashes_.empty() && !peer_hashes_.empty()) {
    const StateHash mine = my_hashes_.front(), theirs = peer_hashes_.front();
    if (mine.second < theirs.second) {
      my_hashes_.pop_front();
    } else if (theirs.second < mine.second) {
      peer_hashes_.pop_front();
    } else {
      my_hashes_.pop_front();
      peer_hashes_.pop_front();
      if (mine.hash != theirs.hash) {
        const std::string when = "the two games went apart at " + std::to_string(mine.second) + " s (desync)";
        if (config_.role == SessionRole::kHost) {
          opponent_gone(when + "; the opponent is sent away", true);
        } else {
          end(Ending::kDesync, when + "; this side stops, the host plays on without it");
        }
      }
    }
  }
}

bool OnlineSession::local_key(uint8_t byte) {
  // No key has code 0; among the host's keys it means the return to the title.
  if (config_.role == SessionRole::kWatcher || (byte & 0x7F) == 0) return false;
  if (config_.role == SessionRole::kOpponent) {
    // The rest of the keyboard stays on this machine.
    const uint8_t code = pilot_two_code(byte & 0x7F);
    if (code == 0) return false;
    byte = static_cast<uint8_t>(code | (byte & 0x80));
  }
  if (pending_keys_.size() >= 4096) return false;
  pending_keys_.push_back(byte);
  return true;
}

void OnlineSession::send_history() {
  Link* peer = impl_->game_peer;
  // Only a long way behind: the words themselves carry a message's worth.
  if (lockstep_.unacknowledged() <= kMaxKeysPerMessage || !peer || !peer->connected()) return;
  history_sent_ = std::max(history_sent_, lockstep_.first_unacknowledged());
  while (history_sent_ < lockstep_.keys_stamped() && peer->buffered() < kHistoryWindow) {
    const Input piece = lockstep_.word_from(history_sent_);
    if (piece.keys.empty()) break;
    send_to(peer, piece);
    history_sent_ = piece.first + static_cast<int64_t>(piece.keys.size());
  }
}

void OnlineSession::send_word(bool waiting) {
  // (Not on a connection still knocking to get back in.)
  if (!impl_->game_peer || away_) return;
  if (config_.role == SessionRole::kWatcher) {
    // A spectator says nothing but that it is there, now and then, which a
    // link without pings of its own needs; the word carries the echo.
    if (welcomed_ && wall() - last_send_ >= kKeepAlive) {
      Input alive;
      alive.origin = Origin::kOpponent;
      send_to(impl_->game_peer, alive, false);
      last_send_ = wall();
    }
    return;
  }
  send_history();
  const Input word = lockstep_.word();
  const double now = wall();
  const double since = now - last_send_;
  const bool fresh_keys = lockstep_.keys_stamped() > sent_keys_;
  const bool news = word.confirmed != sent_confirmed_ || word.acked != sent_acked_;
  // Keys at once; news at most every so often while the clock is free, at
  // once when it waits; the same again now and then while it waits or the
  // other side lacks keys; and something now and then for a sign of life.
  const bool due = fresh_keys || (news && (waiting || since >= kConfirmInterval)) ||
                   ((waiting || !word.keys.empty()) && since >= kResendInterval) || since >= kKeepAlive;
  if (!due) return;
  send_to(impl_->game_peer, word, false);
  sent_keys_ = lockstep_.keys_stamped();
  sent_confirmed_ = word.confirmed;
  sent_acked_ = word.acked;
  last_send_ = now;
}

void OnlineSession::adapt_delay() {
  // An opponent that has said goodbye takes no more changes.
  if (config_.role != SessionRole::kHost || !impl_->game_peer || peer_left_) return;
  last_adapt_ = wall();
  // Unknown yet (no word of ours has come back): the shortest.
  const double round_trip = round_trip_.known() ? round_trip_.mean() : -1;
  const double variation = round_trip_.known() ? round_trip_.variation() : -1;
  // The opponent takes the change from whichever word of ours comes first.
  lockstep_.change_delay(delay_for_round_trip(round_trip, variation));
}

bool OnlineSession::pass(int64_t now, int64_t target, const std::function<bool()>& give_up, int64_t poll_before) {
  if (ending_ != Ending::kNone) return false;
  last_now_ = now;
  const auto hashed = [this](const StateHash& mine) {
    hashed_second_ = mine.second;
    my_hashes_.push_back(mine);
    if (my_hashes_.size() > kMaxHashes) my_hashes_.pop_front();
    if (impl_->game_peer && !away_) send_to(impl_->game_peer, mine);
    check_hashes();
    adapt_delay();
  };
  if (config_.role != SessionRole::kWatcher && state_hash_) {
    const int64_t second = now / 1'000'000'000;
    if (poll_before < 0) {
      // The first poll of each virtual second: hashes to compare.
      if (second > hashed_second_) hashed({second, state_hash_()});
    } else {
      // A game that may still go back hashes the first poll of each second
      // as it plays it, again when it plays it again, and sends the hash
      // once that poll is final. A poll before the hash's own is one played
      // again: the hash will be taken anew.
      if (unsure_hash_ && now < unsure_at_) unsure_hash_.reset();
      if (second > poll_before / 1'000'000'000 && second > hashed_second_) {
        unsure_hash_ = StateHash{second, state_hash_()};
        unsure_at_ = now;
      }
      if (unsure_hash_ && unsure_at_ <= lockstep_.peer_confirmed()) {
        hashed(*unsure_hash_);
        unsure_hash_.reset();
      }
    }
  }
  // Also by the wall: a game held up by a delay too short for its link
  // reaches its next second late.
  if (arrived_ && wall() - last_adapt_ >= kAdaptInterval) adapt_delay();
  if (config_.role != SessionRole::kWatcher) {
    for (uint8_t byte : pending_keys_) take_key(lockstep_.me(), lockstep_.stamp(now, byte));
    pending_keys_.clear();
    lockstep_.confirm(now, target);
    if (config_.role == SessionRole::kHost && !impl_->game_peer && !peer_left_ && !holding_)
      alone_through_ = lockstep_.confirmed();
    if (lockstep_.immediate() && impl_->game_peer) most_battle_margin_ = std::max(most_battle_margin_, margin_now());
  }
  const auto may_pass = [&] {
    if (config_.role == SessionRole::kWatcher)
      return std::min(watched_[0].confirmed(), watched_[1].confirmed()) >= target;
    // A host alone (its opponent not there yet) waits for no one; one that
    // holds its game for pilot 2 waits for it.
    if (config_.role == SessionRole::kHost && !impl_->game_peer && !peer_left_) return !holding_;
    // An opponent that came late replays the earlier opponents' keys too.
    if (config_.role == SessionRole::kOpponent && history_.keys() < welcome_.history) return false;
    return lockstep_.may_pass(target - run_ahead_);
  };
  send_word(false);
  if (wall() - last_service_ >= kServiceInterval) service(0);
  bool waited = false;
  while (ending_ == Ending::kNone && !may_pass()) {
    waited = true;
    send_word(true);
    if (holding_ && wall() > hold_until_) {
      opponent_gone("pilot 2 did not come back within " + std::to_string(whole_seconds(config_.rejoin_wait)) + " s");
      continue;
    }
    if (away_) {
      if (wall() > away_until_) {
        end(Ending::kLost, "connection lost: the host did not let this side back in within " +
                               std::to_string(whole_seconds(config_.rejoin_wait)) + " s");
        break;
      }
      knock();
    }
    if (peer_left_) {
      if (config_.role == SessionRole::kHost) {
        // One that left in order is gone; one whose game broke off may
        // come back.
        if (bye_reason_ == ByeReason::kOver && gone_why_.empty()) {
          opponent_gone("the opponent has left the game");
        } else {
          opponent_lost(!gone_why_.empty() ? gone_why_ : "the opponent's game broke off");
        }
        continue;
      }
      if (config_.role == SessionRole::kWatcher && bye_reason_ == ByeReason::kBroken) {
        end(Ending::kLost, "the game broke off between the pilots");
      } else if (config_.role == SessionRole::kOpponent && bye_reason_ == ByeReason::kDesync) {
        end(Ending::kDesync, "the two games went apart (desync); this side stops, the host plays on without it");
      } else {
        end(Ending::kLeft, config_.role == SessionRole::kOpponent  ? "the host has left the game"
                           : config_.role == SessionRole::kWatcher ? "the game is over"
                                                                   : "the opponent has left the game");
      }
      break;
    }
    if (first_word_overdue()) {
      unseat_opponent("the opponent never arrived");
      continue;
    }
    if (!away_ && !holding_ && wall() - last_heard_ > config_.peer_timeout) {
      if (config_.role == SessionRole::kHost) {
        if (arrived_) {
          opponent_lost("the opponent's connection was lost");
        } else {
          opponent_gone("the opponent never arrived");
        }
        continue;
      }
      if (may_go_away()) {
        go_away("connection lost");
        continue;
      }
      end(Ending::kLost, "connection lost");
      break;
    }
    if (give_up && give_up()) {
      end(Ending::kQuit, "");
      break;
    }
    impl_->transport->flush();
    service(2);
  }
  // A side that came in late and now waits at the edge of what the other
  // side has promised is as near its game as it can be: the run-ahead and
  // the link's delay short of it, or a spectator's feed.
  constexpr double kNearly = 1e9;
  if (waited && !level_ && welcomed_ && history_.keys() >= welcome_.history &&
      host_now() - static_cast<double>(now) < kNearly)
    level_ = true;
  if (run_ahead_ > 0 && impl_->game_peer && lockstep_.peer_confirmed() >= 0)
    most_run_ahead_ = std::max(most_run_ahead_, target - lockstep_.peer_confirmed());
  if (ending_ == Ending::kNone && (first_word_overdue() || wall() - last_heard_ > config_.peer_timeout) &&
      impl_->game_peer) {
    if (config_.role == SessionRole::kHost && !arrived_) {
      unseat_opponent("the opponent never arrived");
    } else if (config_.role == SessionRole::kHost) {
      opponent_lost("the opponent's connection was lost");
    } else if (may_go_away()) {
      go_away("connection lost");
    } else {
      end(Ending::kLost, "connection lost");
    }
  }
  return ending_ == Ending::kNone;
}

}  // namespace varko::net

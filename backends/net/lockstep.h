#pragma once
// Lockstep on the virtual clock, without the network: how a side stamps its
// keys, what it may confirm, and when its clock may pass a time.
//
// A key pressed during the poll that starts at virtual time `now` takes
// effect on every machine at now + delay. A side that confirms C promises
// to send no key stamped at or before C beyond those it has sent; a clock
// passes T only once the other side has confirmed T. The host's stamps are
// even and the opponent's odd, so that no two keys of the two sides ever
// share a time and both machines put them in the same order.
#include <cstdint>
#include <optional>
#include <vector>

#include "backends/net/net_message.h"

namespace varko::net {

class Lockstep {
 public:
  Lockstep(Origin me, int64_t delay);

  Origin me() const { return me_; }
  Origin other() const { return me_ == Origin::kHost ? Origin::kOpponent : Origin::kHost; }

  // A key of this side pressed during the poll that starts at `now`.
  StampedKey stamp(int64_t now, uint8_t byte);
  // Raises and returns this side's confirmation for the poll from now to
  // target.
  int64_t confirm(int64_t now, int64_t target);
  int64_t confirmed() const { return confirmed_; }
  // While this side replays to catch up it cannot press keys for the past:
  // it may confirm what the other side has.
  void confirm_at_least(int64_t time);

  // The other side's keys and confirmation: false (and nothing kept) when
  // they break the rules: a key at or before what it already confirmed,
  // out of order, or of the wrong parity.
  bool take_input(const Input& input);
  // A confirmation on its own; it counts once the first `keys` keys of the
  // other side are in. False for one of the wrong side.
  bool take_confirm(const Confirm& confirm);
  int64_t peer_confirmed() const { return peer_confirmed_; }
  // Keys stamped on this side so far, and taken from the other.
  int64_t keys_stamped() const { return keys_stamped_; }
  bool may_pass(int64_t target) const { return peer_confirmed_ >= target; }

  // The delay in force at virtual time `now`.
  int64_t delay_at(int64_t now) const;
  // The host's change of the delay: in force from just past its own
  // confirmation, which the opponent cannot have passed yet. Nothing when
  // the delay stays.
  std::optional<Delay> change_delay(int64_t delay);
  // The opponent's side of it: false for a change it may already have passed.
  bool take_delay(const Delay& delay);

 private:
  Origin me_;
  std::vector<Delay> delays_;  // in order of `from`
  int64_t confirmed_ = -1;
  int64_t last_stamp_ = -1;
  int64_t peer_confirmed_ = -1;
  int64_t peer_last_stamp_ = -1;
  int64_t keys_stamped_ = 0;
  int64_t peer_keys_ = 0;
};

// The delay for a measured round trip: half of it plus one battle frame, in
// whole battle frames, 1 to 12.
int64_t delay_for_round_trip(double round_trip_seconds);

}  // namespace varko::net

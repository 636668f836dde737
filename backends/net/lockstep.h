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
//
// Words go unreliably and may be lost, repeated or overtaken: each repeats
// every key the other side has not acknowledged, so the latest word that
// arrives is always enough, whatever came before it.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "backends/net/net_message.h"

namespace varko::net {

// How far a side may run ahead of the other's keys in a battle: sixteen
// frames of the first stage, 457 ms. Further than this it waits, as
// lockstep does.
constexpr int64_t kRunAhead = 16 * kBattleFrameNanos;
// A side played flat out waits for the other side whatever it does: it
// runs no further ahead than eight frames, and plays less again.
constexpr int64_t kFlatOutRunAhead = 8 * kBattleFrameNanos;

// What became of a word that came in.
enum class Take {
  kTaken,  // its news, if any, is in
  kStale,  // keys missing before it (a word lost or overtaken): the next one will do
  kBad,    // it breaks the rules; nothing of it is kept
};

// One side's numbered keys as they come in: repeats are skipped, a gap
// waits for a later word, and a key stamped at or before what that side
// confirmed, out of order or of the other side's parity is refused.
class KeyFeed {
 public:
  explicit KeyFeed(Origin origin) : origin_(origin) {}
  // The keys new to this feed go to `fresh`.
  Take take(const Input& input, std::vector<StampedKey>& fresh);
  int64_t keys() const { return keys_; }
  int64_t confirmed() const { return confirmed_; }
  // The stamp of the latest key taken (-1 for none).
  int64_t last_stamp() const { return last_stamp_; }

 private:
  Origin origin_;
  int64_t keys_ = 0;
  int64_t confirmed_ = -1;
  int64_t last_stamp_ = -1;
};

class Lockstep {
 public:
  Lockstep(Origin me, int64_t delay);

  Origin me() const { return me_; }
  Origin other() const { return me_ == Origin::kHost ? Origin::kOpponent : Origin::kHost; }

  // A key of this side pressed during the poll that starts at `now`; it is
  // repeated in every word until the other side has it.
  StampedKey stamp(int64_t now, uint8_t byte);
  // Raises and returns this side's confirmation for the poll from now to
  // target.
  int64_t confirm(int64_t now, int64_t target);
  // With rollback, in a battle: this side's keys act at the next poll, not
  // after the delay, and it confirms no further than the poll's end. The
  // other side, running ahead on its guess that held keys stay held, goes
  // back when they come. Keys stay past every confirmation made before.
  // The other side runs up to `peer_ahead` past this side's promises; on a
  // link whose one way (with two frames to spare) is longer than that, the
  // keys act that much later than their poll, so that neither side has to
  // wait.
  void set_immediate(bool immediate, int64_t peer_ahead = kMaxDelay) {
    immediate_ = immediate;
    peer_ahead_ = peer_ahead;
  }
  bool immediate() const { return immediate_; }
  // How far past its poll this side's keys act, at virtual time `now`: the
  // delay, or less in a battle played ahead.
  int64_t margin_at(int64_t now) const;
  // The one way between the two games: the mean of how far each side's
  // game was past the other's when the other's words came, which leaves
  // out how far one game is ahead of the other. kUnknown until both are
  // known.
  int64_t one_way() const;
  // How far this game is ahead of the other's (behind if less than none),
  // by the latest of the two figures; 0 until both are known.
  int64_t ahead() const;
  // How far this side's game was past the other's when its latest word
  // came (kUnknown: none yet), and where the other's game was in it.
  int64_t lag() const { return lag_; }
  int64_t peer_now() const { return peer_now_; }
  // How this side keeps time (said in its words), and how the other says
  // it does.
  void set_pace(Pace pace) { pace_ = pace; }
  Pace peer_pace() const { return peer_pace_; }
  int64_t confirmed() const { return confirmed_; }
  // While this side replays to catch up it cannot press keys for the past:
  // it may confirm what the other side has.
  void confirm_at_least(int64_t time);

  // A new opponent in the seat: it has nothing of this side yet, so every
  // key so far (`own`) goes to it again, and nothing of the last one counts.
  void reset_peer(const std::vector<StampedKey>& own);
  // This side's word as it stands: the keys the other side lacks (as many
  // as a message holds, the confirmation then stopping short of the first
  // left out), what it has of the other's, and the delay.
  Input word() const { return word_from(acked_); }
  // The same from this side's key numbered `first` on (at least the first
  // the other side lacks): the history a late opponent needs, in pieces.
  Input word_from(int64_t first) const;
  // The number of this side's first key the other side has not acknowledged.
  int64_t first_unacknowledged() const { return acked_; }
  // The other side's word. New keys go to `fresh`.
  Take take_input(const Input& input, std::vector<StampedKey>& fresh);
  int64_t peer_confirmed() const { return feed_.confirmed(); }
  // The stamp of the other side's latest key (-1 for none).
  int64_t peer_last_stamp() const { return feed_.last_stamp(); }
  // Keys stamped on this side so far, and taken from the other.
  int64_t keys_stamped() const { return keys_stamped_; }
  int64_t peer_keys() const { return feed_.keys(); }
  // Keys of this side the other has not acknowledged yet.
  std::size_t unacknowledged() const { return unacked_.size(); }
  bool may_pass(int64_t target) const { return feed_.confirmed() >= target; }

  // The delay in force at virtual time `now`.
  int64_t delay_at(int64_t now) const;
  // The latest change: the host's own, or the one the opponent has taken.
  Delay latest_delay() const { return delays_.back(); }
  // On the host, the latest change the opponent says it has taken.
  Delay peer_delay() const { return peer_delay_; }
  // The host's change of the delay: in force from just past its own
  // confirmation. Nothing when the delay stays. The opponent takes the
  // latest change from whichever word brings it, however late: its keys
  // are stamped past its promises whatever the delay, so a change it has
  // already passed is simply in force from its next poll.
  std::optional<Delay> change_delay(int64_t delay);

 private:
  void keep(const Delay& change);

  Origin me_;
  KeyFeed feed_;
  std::vector<Delay> delays_;  // in order of `from`
  Delay peer_delay_;
  std::deque<StampedKey> unacked_;  // numbered from acked_ on
  int64_t acked_ = 0;
  int64_t confirmed_ = -1;
  int64_t last_stamp_ = -1;
  int64_t keys_stamped_ = 0;
  static constexpr int64_t kSlack = 2 * kBattleFrameNanos;
  bool immediate_ = false;
  int64_t peer_ahead_ = 0;
  // The start of this side's latest poll, and the other side's as its
  // latest word said, with how far behind it said our game lay.
  int64_t now_ = kUnknown;
  int64_t peer_now_ = kUnknown;
  int64_t peer_lag_ = kUnknown;
  Pace pace_ = Pace::kWall;
  Pace peer_pace_ = Pace::kWall;
  int64_t lag_ = kUnknown;
  // The largest lag seen in each of the last two half seconds of this
  // side's game, this side's and the other's: a jittery link's slowest
  // words count for a while.
  int64_t lags_[2][2] = {{kUnknown, kUnknown}, {kUnknown, kUnknown}};
  int64_t lag_period_ = 0;
};

// The delay for a measured round trip and its variation: half the trip,
// with room for the variation, plus one battle frame, in whole battle
// frames, 1 to 16.
int64_t delay_for_round_trip(double round_trip_seconds, double variation_seconds = 0);

}  // namespace varko::net

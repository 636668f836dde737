#include "backends/net/lockstep.h"

#include <algorithm>
#include <cmath>

namespace varko::net {

namespace {

// Host stamps are even and opponent stamps odd, so keys from the two sides never share a time.
int64_t parity_of(Origin origin) { return origin == Origin::kHost ? 0 : 1; }

constexpr int64_t kLagPeriod = 500'000'000;

}  // namespace

// Keys may be sent again, so the first keys_ - input.first of them are skipped: with 13 known, a
// word of 5 keys from 10 on brings 2 fresh ones. All fresh keys are checked before one is stored,
// so a bad word changes nothing.
Take KeyFeed::take(const Input& input, std::vector<StampedKey>& fresh) {
  if (input.origin != origin_) return Take::kBad;
  // A gap: keys before this word have not arrived, so neither its keys nor its promise can be
  // taken yet.
  if (input.first > keys_) return Take::kStale;
  const int64_t known = keys_ - input.first;
  int64_t last = last_stamp_;
  for (std::size_t k = static_cast<std::size_t>(std::min<int64_t>(known, static_cast<int64_t>(input.keys.size())));
       k < input.keys.size(); ++k) {
    const StampedKey& key = input.keys[k];
    if (key.stamp <= confirmed_ || key.stamp < last || (key.stamp & 1) != parity_of(origin_)) return Take::kBad;
    last = key.stamp;
  }
  for (std::size_t k = static_cast<std::size_t>(std::min<int64_t>(known, static_cast<int64_t>(input.keys.size())));
       k < input.keys.size(); ++k) {
    fresh.push_back(input.keys[k]);
    ++keys_;
  }
  last_stamp_ = last;
  confirmed_ = std::max(confirmed_, input.confirmed);
  return Take::kTaken;
}

Lockstep::Lockstep(Origin me, int64_t delay) : me_(me), feed_(me == Origin::kHost ? Origin::kOpponent : Origin::kHost) {
  delays_.push_back({0, std::clamp(delay, kMinDelay, kMaxDelay)});
  peer_delay_ = delays_.back();
}

StampedKey Lockstep::stamp(int64_t now, uint8_t byte) {
  // The latest of the three bounds wins. For a host with now + margin 150, confirmed_ 160 and last
  // stamp 155 it is 161, made even as 162.
  int64_t at = std::max({now + margin_at(now), confirmed_ + 1, last_stamp_});
  if ((at & 1) != parity_of(me_)) ++at;
  last_stamp_ = at;
  ++keys_stamped_;
  unacked_.push_back({at, byte});
  return {at, byte};
}

int64_t Lockstep::margin_at(int64_t now) const {
  if (!immediate_) return delay_at(now);
  // A side played flat out stands at the edge of the other's promises
  // whatever the link: it waits for the other side by its nature, and the
  // other never waits for it.
  if (pace_ == Pace::kFlatOut || peer_pace_ == Pace::kFlatOut) return 0;
  // The other side waits once our promises lie further behind its game
  // than it runs ahead: by the one way, or before that is known by the
  // delay chosen for the round trip.
  const int64_t link = one_way() != kUnknown ? one_way() : delay_at(now);
  return std::clamp<int64_t>(link + kSlack - peer_ahead_, 0, kMaxDelay);
}

int64_t Lockstep::one_way() const {
  const int64_t mine = std::max(lags_[0][0], lags_[0][1]), theirs = std::max(lags_[1][0], lags_[1][1]);
  if (mine == kUnknown || theirs == kUnknown) return kUnknown;
  return std::max<int64_t>(0, mine / 2 + theirs / 2);
}

int64_t Lockstep::ahead() const {
  if (lag_ == kUnknown || peer_lag_ == kUnknown) return 0;
  return lag_ / 2 - peer_lag_ / 2;
}

int64_t Lockstep::confirm(int64_t now, int64_t target) {
  now_ = std::max(now_, now);
  // Keys of this poll will be stamped at now + delay or later, so up to just
  // before that is safe; so is the poll's own end, should a poll be longer
  // than the delay (then its keys wait until after it).
  confirmed_ = std::max({confirmed_, now + margin_at(now) - 1, target});
  return confirmed_;
}

void Lockstep::confirm_at_least(int64_t time) { confirmed_ = std::max(confirmed_, time); }

void Lockstep::reset_peer(const std::vector<StampedKey>& own) {
  feed_ = KeyFeed(other());
  unacked_.assign(own.begin(), own.end());
  acked_ = 0;
  keys_stamped_ = static_cast<int64_t>(own.size());
  peer_delay_ = delays_.back();
  peer_now_ = peer_lag_ = lag_ = kUnknown;
  peer_pace_ = Pace::kWall;
  for (auto& side : lags_) side[0] = side[1] = kUnknown;
}

Input Lockstep::word_from(int64_t first) const {
  Input word;
  word.origin = me_;
  const std::size_t skip =
      static_cast<std::size_t>(std::clamp<int64_t>(first - acked_, 0, static_cast<int64_t>(unacked_.size())));
  word.first = acked_ + static_cast<int64_t>(skip);
  const std::size_t n = std::min(unacked_.size() - skip, kMaxKeysPerMessage);
  const auto from = unacked_.begin() + static_cast<std::ptrdiff_t>(skip);
  word.keys.assign(from, from + static_cast<std::ptrdiff_t>(n));
  // No stamp is below 0, so neither is a promise; one short of a key left
  // out is kept until that key goes too.
  word.confirmed = std::max<int64_t>(0, confirmed_);
  if (skip + n < unacked_.size()) word.confirmed = std::min(word.confirmed, unacked_[skip + n].stamp - 1);
  word.acked = feed_.keys();
  word.delay = delays_.back();
  word.now = now_;
  word.lag = lag();
  word.pace = pace_;
  return word;
}

Take Lockstep::take_input(const Input& input, std::vector<StampedKey>& fresh) {
  if (input.origin != other() || input.acked > keys_stamped_) return Take::kBad;
  const Take taken = feed_.take(input, fresh);
  if (taken == Take::kBad) return taken;
  while (acked_ < input.acked) {
    unacked_.pop_front();
    ++acked_;
  }
  if (me_ == Origin::kOpponent) {
    if (input.delay.from > delays_.back().from) keep(input.delay);
  } else if (input.delay.from >= peer_delay_.from) {
    peer_delay_ = input.delay;
  }
  // Only a word newer than any before says where the other game is; one
  // overtaken on the way says less.
  if (input.now != kUnknown && input.now > peer_now_) {
    peer_now_ = input.now;
    peer_lag_ = input.lag;
    peer_pace_ = input.pace;
    if (now_ != kUnknown) {
      lag_ = now_ - input.now;
      const int64_t period = now_ / kLagPeriod;
      if (period != lag_period_) {
        for (auto& side : lags_) {
          side[0] = period == lag_period_ + 1 ? side[1] : kUnknown;
          side[1] = kUnknown;
        }
        lag_period_ = period;
      }
      lags_[0][1] = std::max(lags_[0][1], lag_);
      if (peer_lag_ != kUnknown) lags_[1][1] = std::max(lags_[1][1], peer_lag_);
    }
  }
  return taken;
}

int64_t Lockstep::delay_at(int64_t now) const {
  int64_t delay = delays_.front().delay;
  for (const Delay& d : delays_) {
    if (d.from > now) break;
    delay = d.delay;
  }
  return delay;
}

void Lockstep::keep(const Delay& change) {
  delays_.push_back(change);
  // Only the latest changes matter to clocks that move on.
  if (delays_.size() > 64) delays_.erase(delays_.begin(), delays_.begin() + 32);
}

std::optional<Delay> Lockstep::change_delay(int64_t delay) {
  delay = std::clamp(delay, kMinDelay, kMaxDelay);
  if (delays_.back().delay == delay) return std::nullopt;
  // The change starts after what is already promised and after the previous change; delay_at()
  // relies on that rising order to stop early.
  const Delay change{std::max(confirmed_ + 1, delays_.back().from + 1), delay};
  keep(change);
  return change;
}

int64_t delay_for_round_trip(double round_trip_seconds, double variation_seconds) {
  // Written as a negation so that NaN becomes 0 too.
  if (!(round_trip_seconds >= 0)) round_trip_seconds = 0;
  if (!(variation_seconds >= 0)) variation_seconds = 0;
  // Half the round trip plus the variation: 0.08 s and 0.01 s give 0.05 s, then rounded up to
  // whole frames plus one. The 10 s caps keep the conversion to an integer in range.
  const double half = (std::min(round_trip_seconds, 10.0) / 2 + std::min(variation_seconds, 10.0)) * 1e9;
  const auto frames = static_cast<int64_t>(std::ceil(half / static_cast<double>(kBattleFrameNanos))) + 1;
  return std::clamp<int64_t>(frames, 1, kMaxDelay / kBattleFrameNanos) * kBattleFrameNanos;
}

}  // namespace varko::net

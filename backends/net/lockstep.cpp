#include "backends/net/lockstep.h"

#include <algorithm>
#include <cmath>

namespace varko::net {

namespace {

int64_t parity_of(Origin origin) { return origin == Origin::kHost ? 0 : 1; }

}  // namespace

Lockstep::Lockstep(Origin me, int64_t delay) : me_(me) {
  delays_.push_back({0, std::clamp(delay, kMinDelay, kMaxDelay)});
}

StampedKey Lockstep::stamp(int64_t now, uint8_t byte) {
  int64_t at = std::max({now + delay_at(now), confirmed_ + 1, last_stamp_});
  if ((at & 1) != parity_of(me_)) ++at;
  last_stamp_ = at;
  ++keys_stamped_;
  return {at, byte};
}

int64_t Lockstep::confirm(int64_t now, int64_t target) {
  // Keys of this poll will be stamped at now + delay or later, so up to just
  // before that is safe; so is the poll's own end, should a poll be longer
  // than the delay (then its keys wait until after it).
  confirmed_ = std::max({confirmed_, now + delay_at(now) - 1, target});
  return confirmed_;
}

void Lockstep::confirm_at_least(int64_t time) { confirmed_ = std::max(confirmed_, time); }

bool Lockstep::take_input(const Input& input) {
  if (input.origin != other()) return false;
  int64_t last = peer_last_stamp_;
  for (const StampedKey& key : input.keys) {
    if (key.stamp <= peer_confirmed_ || key.stamp < last || (key.stamp & 1) != parity_of(other())) return false;
    last = key.stamp;
  }
  peer_last_stamp_ = last;
  peer_keys_ += static_cast<int64_t>(input.keys.size());
  peer_confirmed_ = std::max(peer_confirmed_, input.confirmed);
  return true;
}

bool Lockstep::take_confirm(const Confirm& confirm) {
  if (confirm.origin != other()) return false;
  // Keys still on their way: this word must wait for a later one.
  if (confirm.keys <= peer_keys_) peer_confirmed_ = std::max(peer_confirmed_, confirm.confirmed);
  return true;
}

int64_t Lockstep::delay_at(int64_t now) const {
  int64_t delay = delays_.front().delay;
  for (const Delay& d : delays_) {
    if (d.from > now) break;
    delay = d.delay;
  }
  return delay;
}

std::optional<Delay> Lockstep::change_delay(int64_t delay) {
  delay = std::clamp(delay, kMinDelay, kMaxDelay);
  if (delays_.back().delay == delay) return std::nullopt;
  const Delay change{std::max(confirmed_ + 1, delays_.back().from + 1), delay};
  delays_.push_back(change);
  // Only the latest changes matter to clocks that move on.
  if (delays_.size() > 64) delays_.erase(delays_.begin(), delays_.begin() + 32);
  return change;
}

bool Lockstep::take_delay(const Delay& delay) {
  if (delay.from <= peer_confirmed_ || delay.from <= delays_.back().from) return false;
  if (delay.delay < kMinDelay || delay.delay > kMaxDelay) return false;
  delays_.push_back(delay);
  if (delays_.size() > 64) delays_.erase(delays_.begin(), delays_.begin() + 32);
  return true;
}

int64_t delay_for_round_trip(double round_trip_seconds) {
  if (!(round_trip_seconds >= 0)) round_trip_seconds = 0;
  const double half = std::min(round_trip_seconds, 10.0) / 2 * 1e9;
  const auto frames = static_cast<int64_t>(std::ceil(half / static_cast<double>(kBattleFrameNanos))) + 1;
  return std::clamp<int64_t>(frames, 1, 12) * kBattleFrameNanos;
}

}  // namespace varko::net

#include "backends/net/online_session_parts.h"

namespace varko::net {

using namespace session_parts;

namespace {

// Within this of the other side's game, a side is level with it.
constexpr int64_t kLevel = kBattleFrameNanos;

}  // namespace

double OnlineSession::host_now() const {
  // Where the host's game is now, as far as this side can tell: where it
  // was at the welcome, a one way before it came, and on from there with
  // the wall if it keeps the wall's pace (one played flat out waits for
  // this side from the welcome on).
  const Pace pace = config_.role == SessionRole::kWatcher ? host_pace_ : lockstep_.peer_pace();
  double there = static_cast<double>(welcome_.start);
  if (pace == Pace::kWall) {
    const double one_way = round_trip_.mean() * 0.5e9;
    there += (wall() - welcomed_at_) * 1e9 + one_way;
  }
  return there;
}

double OnlineSession::catch_up_share(int64_t now) const {
  const double there = host_now();
  return there <= 0 ? 1.0 : std::clamp(static_cast<double>(now) / there, 0.0, 1.0);
}

bool OnlineSession::behind(int64_t now) {
  if (level_) return false;
  if (config_.role == SessionRole::kHost || !welcomed_) {
    level_ = config_.role == SessionRole::kHost;
    return false;
  }
  if (host_now() - static_cast<double>(now) <= static_cast<double>(kLevel)) level_ = true;
  return !level_;
}

double OnlineSession::wait_to_meet(int64_t now, double poll) {
  (void)now;
  // In lockstep the side ahead waits already, for the other's promises;
  // only a battle played ahead runs free of them.
  if (!level_ || config_.role == SessionRole::kWatcher || !impl_->game_peer || config_.pace != Pace::kWall ||
      lockstep_.peer_pace() != Pace::kWall || !lockstep_.immediate())
    return 0;
  const int64_t ahead = lockstep_.ahead();
  if (ahead > 2 * kBattleFrameNanos && wall() >= next_meeting_) {
    // What it waits shows in the other side's word a round trip later; and
    // the figure wavers with the link's jitter and the machines' load, so
    // it waits half the lead at a time.
    next_meeting_ = wall() + round_trip_.mean() + 0.25;
    return static_cast<double>(ahead - kLevel) / 2e9;
  }
  return ahead > kBattleFrameNanos / 2 ? 0.02 * poll : 0.0;
}

}  // namespace varko::net

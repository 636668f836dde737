#include "backends/net/online_session_parts.h"

namespace varko::net {

using namespace session_parts;

bool OnlineSession::feed_watchers() {
  bool all_fed = true;
  // With no opponent in the seat the host's own promise stands for it.
  const int64_t confirmed[2] = {lockstep_.confirmed(), peer_confirmed()};
  // A pilot's keys from its key numbered `first` on, with what it has
  // confirmed so far (`said`).
  const auto chunk_of = [this](int side, int64_t first, int64_t said) {
    Input chunk;
    chunk.origin = static_cast<Origin>(side);
    chunk.confirmed = said;
    chunk.first = first;
    chunk.delay = lockstep_.latest_delay();
    chunk.pace = config_.pace;
    return chunk;
  };
  for (Link* watcher : impl_->watchers) {
    PeerState* state = state_of(watcher);
    if (!state) continue;
    for (const int side : {0, 1}) {
      const std::vector<StampedKey>& log = impl_->log[side];
      for (;;) {
        const auto from = static_cast<std::size_t>(state->sent[side]);
        const std::size_t n = std::min(kMaxKeysPerMessage, log.size() - from);
        int64_t said = confirmed[side];
        if (from + n < log.size()) said = std::min(said, log[from + n].stamp - 1);
        if (n == 0 && said <= state->sent_confirmed[side]) break;
        if (said < 0 || watcher->buffered() >= kWatcherWindow) {
          all_fed = false;
          break;
        }
        Input chunk = chunk_of(side, state->sent[side], said);
        chunk.keys.assign(log.begin() + static_cast<std::ptrdiff_t>(from),
                          log.begin() + static_cast<std::ptrdiff_t>(from + n));
        send_to(watcher, chunk);
        state->sent[side] += static_cast<int64_t>(n);
        state->sent_confirmed[side] = said;
        state->fed = wall();
      }
    }
    // While the game stands still (the host waits for an opponent that has
    // gone quiet) a spectator hears from it as often as a pilot does, or it
    // would take the host for lost as soon as the host its opponent.
    if (!state->bye && wall() - state->fed >= kKeepAlive && state->sent_confirmed[0] >= 0 &&
        watcher->buffered() < kWatcherWindow) {
      send_to(watcher, chunk_of(0, state->sent[0], state->sent_confirmed[0]));
      state->fed = wall();
    }
  }
  return all_fed;
}

void OnlineSession::tell_watchers(const Hold& hold) {
  for (Link* watcher : impl_->watchers) send_to(watcher, hold);
}

}  // namespace varko::net

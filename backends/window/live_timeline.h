#pragma once
// Key bytes from a live keyboard on the headless timeline. They arrive at
// wall time, between polls; each joins the timeline at the virtual time it
// came at (never before the poll before), and so reaches the key table at
// the end of the poll whose time holds that moment. A clock that napped
// behind the wall thus meets the key where the wall did, not early. Polls
// of no length deliver no new bytes: a recording places each byte between
// the poll before and the poll that took it, and two polls at one time leave
// no room between them.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "backends/timeline/virtual_clock.h"

namespace varko {

class LiveTimeline {
 public:
  VirtualClock& clock() { return clock_; }
  const VirtualClock& clock() const { return clock_; }

  // Off while a replay drives the timeline: its events are already there,
  // in time order, and live bytes would not fit between them.
  void set_live(bool live) { live_ = live; }
  // Online, the keyboard's bytes go to the session, which stamps them.
  void set_router(std::function<void(uint8_t)> router) { router_ = std::move(router); }
  bool routed() const { return static_cast<bool>(router_); }
  bool live() const { return live_; }

  // A byte from the keyboard, which came at virtual time `at` (none: now);
  // a key's auto-repeat is not fresh: it changes nothing the game shows.
  void key_byte(uint8_t byte, double at = 0, bool fresh = true) {
    if (router_) {
      router_(byte);
    } else if (live_) {
      pending_.push_back({byte, at, fresh});
    }
  }

  // Keys that came and have not reached the table yet.
  bool keys_waiting() const { return !pending_.empty() || clock_.events_pending(); }

  // A key came that the poll ending at `end` delivers.
  bool key_due(double end) const { return !pending_.empty() && pending_.front().at <= end; }
  // One of them is a key pressed or let go, not a repeat.
  bool fresh_key_due(double end) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [end](const Pending& key) { return key.fresh && key.at <= end; });
  }

  // The wall's time from here on does not count: bytes that came in it move
  // back with it.
  void hold(double seconds) {
    for (Pending& key : pending_) key.at -= seconds;
  }

  void elapse(double seconds) {
    if (seconds > 0) {
      // Bytes that came later than this poll's end wait for the poll they
      // came in; they are in the order they came.
      const double end = clock_.now() + seconds;
      const auto later =
          std::find_if(pending_.begin(), pending_.end(), [end](const Pending& key) { return key.at > end; });
      for (auto key = pending_.begin(); key != later; ++key)
        clock_.add_event({clock_.now(), TimedEvent::Kind::kKeyByte, key->byte, {}});
      pending_.erase(pending_.begin(), later);
    }
    clock_.elapse(seconds);
  }

 private:
  struct Pending {
    uint8_t byte;
    double at;
    bool fresh;
  };
  VirtualClock clock_;
  std::vector<Pending> pending_;
  std::function<void(uint8_t)> router_;
  bool live_ = true;
};

}  // namespace varko

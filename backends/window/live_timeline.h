#pragma once
// Key bytes from a live keyboard on the headless timeline. They arrive at
// wall time, between polls; each joins the timeline at the virtual time of
// the poll before, and so reaches the key table at the end of the next poll
// that lets time pass. Polls of no length deliver no new bytes: a recording
// places each byte between the poll before and the poll that took it, and
// two polls at one time leave no room between them.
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
  bool live() const { return live_; }

  // A byte from the keyboard, now.
  void key_byte(uint8_t byte) {
    if (router_) {
      router_(byte);
    } else if (live_) {
      pending_.push_back(byte);
    }
  }

  void elapse(double seconds) {
    if (seconds > 0) {
      for (uint8_t byte : pending_) clock_.add_event({clock_.now(), TimedEvent::Kind::kKeyByte, byte, {}});
      pending_.clear();
    }
    clock_.elapse(seconds);
  }

 private:
  VirtualClock clock_;
  std::vector<uint8_t> pending_;
  std::function<void(uint8_t)> router_;
  bool live_ = true;
};

}  // namespace varko

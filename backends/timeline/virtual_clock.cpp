#include "backends/timeline/virtual_clock.h"

#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>

#include "platform/quit_signal.h"
#include "platform/system.h"

namespace varko {

void VirtualClock::add_event(TimedEvent event) {
  // Usually the last; a tap's release may have to go before later presses.
  auto at = events_.end();
  while (at != events_.begin() && std::prev(at)->time > event.time) --at;
  events_.insert(at, std::move(event));
}

void VirtualClock::press(double time, int scan) {
  add_event({time, TimedEvent::Kind::kKeyByte, static_cast<uint8_t>(scan & 0x7F), {}});
}
void VirtualClock::release(double time, int scan) {
  add_event({time, TimedEvent::Kind::kKeyByte, static_cast<uint8_t>((scan & 0x7F) | 0x80), {}});
}
void VirtualClock::tap(double time, int scan) {
  press(time, scan);
  release(time + 0.050, scan);
}

float VirtualClock::time_of_day() {
  if (seed_) return static_cast<float>(std::fmod(static_cast<double>(*seed_) + now_, 86400.0));
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm local = local_time(t);
  const auto since_second = now - std::chrono::system_clock::from_time_t(t);
  const double fraction = std::chrono::duration<double>(since_second).count();
  return static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + fraction);
}

void VirtualClock::elapse(double seconds) {
  ++elapse_calls_;
  if (clock_gate_) clock_gate_(now_, seconds > 0 ? now_ + seconds : now_);
  previous_ = now_;
  if (seconds > 0) now_ += seconds;
  deliver_due();
  if (step_observer_) step_observer_(now_);
  if (quit_signalled()) throw QuitRequested();
  if (end_time_ && now_ >= *end_time_ && events_.empty() && held_back_.empty()) throw QuitRequested();
}

// Key events reach the table only here, between polls. A release whose press
// came in the same batch waits for the next poll, so that a quick tap is still
// seen once, as it was on the original machine; later bytes of that key wait
// with it to keep their order.
void VirtualClock::deliver_due() {
  std::array<bool, 128> made{};
  std::array<bool, 128> waiting{};
  std::vector<TimedEvent> batch;
  batch.swap(held_back_);
  while (!events_.empty() && events_.front().time <= now_) {
    batch.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  std::size_t next = 0;
  try {
    while (next < batch.size()) {
      TimedEvent& event = batch[next++];
      switch (event.kind) {
        case TimedEvent::Kind::kKeyByte: {
          const auto code = static_cast<std::size_t>(event.byte & 0x7F);
          const bool is_break = (event.byte & 0x80) != 0;
          if (waiting[code] || (is_break && made[code])) {
            waiting[code] = true;
            held_back_.push_back(std::move(event));
            break;
          }
          if (key_filter_ && !key_filter_(event)) break;
          if (!is_break) made[code] = true;
          if (keys_) keys_->feed_scan_byte(event.byte);
          if (key_observer_) key_observer_(previous_, now_, event.byte);
          break;
        }
        case TimedEvent::Kind::kShot:
          if (shot_handler_) shot_handler_(event.path);
          break;
        case TimedEvent::Kind::kGif:
          if (gif_handler_) gif_handler_(event.path, event.time);
          break;
        case TimedEvent::Kind::kQuit:
          events_.clear();
          held_back_.clear();
          throw QuitRequested();
      }
    }
  } catch (const QuitRequested&) {
    throw;
  } catch (...) {
    // A handler failed: what this batch had not reached yet waits for the
    // next poll, in its order.
    for (; next < batch.size(); ++next) held_back_.push_back(std::move(batch[next]));
    throw;
  }
}

}  // namespace varko

#include "backends/timeline/virtual_clock.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "core/control.h"
#include "platform/quit_signal.h"
#include "platform/system.h"

namespace varko {

void VirtualClock::add_event(TimedEvent event) {
  // Usually the last; a tap's release may have to go before later presses.
  auto at = events_.end();
  const auto first = events_.begin() + static_cast<std::ptrdiff_t>(next_);
  while (at != first && std::prev(at)->time > event.time) --at;
  events_.insert(at, std::move(event));
}

void VirtualClock::add_stamped_event(TimedEvent event) {
  if (!rollback_ || event.time > now_) return add_event(std::move(event));
  const auto first = events_.begin() + static_cast<std::ptrdiff_t>(next_);
  if (newest_point(event.time, ~uint64_t{0}) == nullptr) {
    // Nothing to go back to: the key acts late rather than never.
    ++late_keys_;
    events_.insert(first, std::move(event));
    return;
  }
  // Among the delivered events, after those of its time or before.
  auto at = first;
  while (at != events_.begin() && std::prev(at)->time > event.time) --at;
  const auto place = static_cast<std::size_t>(at - events_.begin());
  late_ = late_ ? std::min(*late_, event.time) : event.time;
  events_.insert(at, std::move(event));
  ++next_;
  for (Point& point : points_) {
    if (point.next > place) ++point.next;
  }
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
  const bool first_time = step_ > high_step_;
  leave_poll();
  if (clock_gate_) clock_gate_(now_, seconds > 0 ? now_ + seconds : now_);
  rewind_if_due(first_time);
  previous_ = now_;
  if (seconds > 0) now_ += seconds;
  ++step_;
  if (step_ <= high_step_) ++polls_replayed_;
  deliver_due();
  if (step_observer_ && first_final()) step_observer_(now_);
  if (quit_signalled()) throw QuitRequested();
  if (end_time_ && now_ >= *end_time_ && !events_pending()) throw QuitRequested();
}

void VirtualClock::leave_poll() {
  high_step_ = std::max(high_step_, step_);
  if (now_ <= final_time()) final_step_ = std::max(final_step_, step_);
  tell_final_keys();
}

// Time a late key is about to undo is not final, confirmed or not.
double VirtualClock::final_time() const {
  return late_ ? std::min(confirmed_, std::nextafter(*late_, 0.0)) : confirmed_;
}

// A poll already final was told when it first became so. The others wait in
// line, in the order played, and the observer hears them in that order once
// final: a byte told ahead of an earlier one still waiting would be written
// where that one belongs, and a replay would take both later than the game
// did.
void VirtualClock::note_delivery(const Delivery& delivery) {
  if (delivery.step <= final_step_ && delivery.now <= confirmed_) return;
  unconfirmed_.push_back(delivery);
  tell_final_keys();
}

void VirtualClock::tell_final_keys() {
  const double final_to = final_time();
  if (unconfirmed_.empty()) return;
  std::size_t told = 0;
  while (told < unconfirmed_.size() && unconfirmed_[told].now <= final_to) {
    tell(unconfirmed_[told++]);
  }
  unconfirmed_.erase(unconfirmed_.begin(), unconfirmed_.begin() + static_cast<std::ptrdiff_t>(told));
}

void VirtualClock::rewind_if_due(bool first_time) {
  if (late_) {
    const Point* point = newest_point(*late_, ~uint64_t{0});
    late_.reset();
    if (point) throw RewindRequested(static_cast<std::size_t>(point - points_.data()));
  }
  // Only on polls played for the first time, so that the game always gets
  // further, however long the waits between the frames' points.
  if (forced_every_ == 0 || !first_time || step_ % forced_every_ != 0 || step_ <= forced_back_) return;
  if (const Point* point = newest_point(std::numeric_limits<double>::infinity(), step_ - forced_back_))
    throw RewindRequested(static_cast<std::size_t>(point - points_.data()));
}

const VirtualClock::Point* VirtualClock::newest_point(double before, uint64_t step) const {
  const Point* best = nullptr;
  for (const Point& point : points_) {
    if (point.valid && point.now < before && point.step <= step && (!best || point.serial > best->serial))
      best = &point;
  }
  return best;
}

void VirtualClock::save_point(std::size_t slot) {
  if (slot >= points_.size()) points_.resize(slot + 1);
  forget_passed_events();
  Point& point = points_[slot];
  point.valid = true;
  point.serial = ++point_serial_;
  point.now = now_;
  point.previous = previous_;
  point.step = step_;
  point.next = next_;
  point.held_back = held_back_;
}

void VirtualClock::restore_point(std::size_t slot) {
  if (slot >= points_.size() || !points_[slot].valid) return;
  const Point& point = points_[slot];
  ++rewinds_;
  now_ = point.now;
  previous_ = point.previous;
  step_ = point.step;
  next_ = point.next;
  held_back_ = point.held_back;
  if (late_ && point.now < *late_) late_.reset();
  std::erase_if(unconfirmed_, [&point](const Delivery& delivery) { return delivery.step > point.step; });
  const uint64_t serial = point.serial;
  for (Point& later : points_) {
    if (later.serial > serial) later.valid = false;
  }
}

void VirtualClock::go_to(const Place& place) {
  now_ = place.now;
  previous_ = place.previous;
  step_ = place.step;
  next_ = std::min(events_.size(), place.next >= forgotten_ ? place.next - forgotten_ : 0);
  held_back_ = place.held_back;
}

void VirtualClock::drop_points() {
  for (Point& point : points_) point.valid = false;
  late_.reset();
  forget_passed_events();
}

// Delivered events are kept only while a point may go back before them.
void VirtualClock::forget_passed_events() {
  if (next_ < 1024) return;
  std::size_t keep_from = next_;
  for (const Point& point : points_) {
    if (point.valid) keep_from = std::min(keep_from, point.next);
  }
  if (keep_from < 512) return;
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(keep_from));
  next_ -= keep_from;
  forgotten_ += keep_from;
  for (Point& point : points_) point.next = point.next >= keep_from ? point.next - keep_from : 0;
}

void VirtualClock::settle() {
  if (!rollback_) return;
  while (confirmed_ < now_ && settle_wait_) {
    if (!settle_wait_(now_)) throw QuitRequested();
  }
  rewind_if_due(false);
  // What leaves the battle now (a kept replay) has every key of it.
  tell_final_keys();
}

void VirtualClock::tell(const Delivery& delivery) const {
  if (delivery.title) {
    if (title_observer_) title_observer_(delivery.previous, delivery.now);
  } else if (key_observer_) {
    key_observer_(delivery.previous, delivery.now, delivery.byte);
  }
}

void VirtualClock::end_as_played() {
  late_.reset();
  for (const Delivery& delivery : unconfirmed_) tell(delivery);
  unconfirmed_.clear();
}

void VirtualClock::report_forced_rewinds() const {
  if (forced_every_ == 0) return;
  std::fprintf(stderr, "varko: forced rewinds (%llu back at every %llu polls): %llu made, %llu polls played again\n",
               static_cast<unsigned long long>(forced_back_), static_cast<unsigned long long>(forced_every_),
               static_cast<unsigned long long>(rewinds_), static_cast<unsigned long long>(polls_replayed_));
}

std::optional<double> VirtualClock::next_mark() const {
  for (std::size_t k = next_; k < events_.size(); ++k) {
    if (events_[k].kind != TimedEvent::Kind::kKeyByte) return events_[k].time;
  }
  return std::nullopt;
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
  while (next_ < events_.size() && events_[next_].time <= now_) batch.push_back(events_[next_++]);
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
          if (key_observer_) note_delivery({step_, previous_, now_, event.byte});
          break;
        }
        case TimedEvent::Kind::kScreenshot:
          if (screenshot_handler_ && first_final()) screenshot_handler_(event.path);
          break;
        case TimedEvent::Kind::kGif:
          if (gif_handler_ && first_final()) gif_handler_(event.path, event.time);
          break;
        case TimedEvent::Kind::kBackToTitle:
          note_delivery({step_, previous_, now_, 0, true});
          // The rest of this poll's batch waits for the next poll, the
          // title's first, in its order; but its screenshots and clip marks
          // are taken now: the screen at their times is this poll's,
          // wherever in it the title falls, so a replay that knows only the
          // title's poll takes the same pictures.
          while (next < batch.size()) {
            TimedEvent& rest = batch[next++];
            if (rest.kind == TimedEvent::Kind::kScreenshot) {
              if (screenshot_handler_ && first_final()) screenshot_handler_(rest.path);
            } else if (rest.kind == TimedEvent::Kind::kGif) {
              if (gif_handler_ && first_final()) gif_handler_(rest.path, rest.time);
            } else {
              held_back_.push_back(std::move(rest));
            }
          }
          throw BrokenOff{};
        case TimedEvent::Kind::kQuit:
          next_ = events_.size();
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

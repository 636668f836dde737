#pragma once
// The headless backend's host: a virtual clock that only counts, and a
// timeline of key events, screenshots and a quit that fire as it passes.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace varko {

struct TimedEvent {
  enum class Kind { kKeyByte, kShot, kQuit, kGif };
  double time = 0;  // virtual seconds
  Kind kind = Kind::kKeyByte;
  uint8_t byte = 0;    // kKeyByte: a raw set-1 byte
  std::string path;    // kShot: where the screenshot goes; kGif: the clip, empty to end it
  uint8_t origin = 0;  // kKeyByte online: 0 the host's key, 1 the opponent's
};

class VirtualClock : public Clock {
 public:
  VirtualClock() = default;
  // The key table that key events go to (the platform's own).
  void set_keys(KeyboardState& keys) { keys_ = &keys; }

  // Events go into the timeline in time order; ties keep the order in which
  // they were added.
  void add_event(TimedEvent event);
  void press(double time, int scan);
  void release(double time, int scan);
  // press at time, release 50 ms later
  void tap(double time, int scan);

  // The time of day at virtual time 0; from there it moves on with the
  // virtual clock, so each pass of the main loop seeds anew yet every run
  // with the same seed is the same. Without it the real clock.
  void set_seed(float time_of_day) { seed_ = time_of_day; }
  // Called for each kShot event as the clock passes it.
  void set_shot_handler(std::function<void(const std::string&)> handler) { shot_handler_ = std::move(handler); }
  // Called for each kGif event with its path and its time.
  void set_gif_handler(std::function<void(const std::string&, double)> handler) { gif_handler_ = std::move(handler); }
  // Called after each step of the clock, once its events are delivered.
  void set_step_observer(std::function<void(double now)> observer) { step_observer_ = std::move(observer); }
  // Past this virtual time elapse throws QuitRequested: a guard for tests and
  // the end of a script.
  void set_end_time(std::optional<double> end_time) { end_time_ = end_time; }
  // Told of every key byte as it reaches the table: the virtual time of the
  // poll before and of the poll that delivers it. A recorder writes the byte
  // between the two, so a replay delivers it at the same poll.
  void set_key_observer(std::function<void(double previous, double now, uint8_t byte)> observer) {
    key_observer_ = std::move(observer);
  }
  // Online play: asked before the clock passes from now to target, so that
  // it may wait for the other side's keys up to there (and add them).
  void set_clock_gate(std::function<void(double now, double target)> gate) { clock_gate_ = std::move(gate); }
  // Online play: asked for each key byte as it is due; false drops it.
  void set_key_filter(std::function<bool(const TimedEvent&)> filter) { key_filter_ = std::move(filter); }
  // Calls of elapse so far (one per poll, frame or fade step).
  uint64_t elapse_calls() const { return elapse_calls_; }

  void elapse(double seconds) override;
  double now() const override { return now_; }
  float time_of_day() override;

  bool events_pending() const { return !events_.empty() || !held_back_.empty(); }

 private:
  void deliver_due();

  KeyboardState* keys_ = nullptr;
  double now_ = 0;
  uint64_t elapse_calls_ = 0;
  std::optional<float> seed_;
  std::optional<double> end_time_;
  std::deque<TimedEvent> events_;
  std::vector<TimedEvent> held_back_;
  std::function<void(const std::string&)> shot_handler_;
  std::function<void(const std::string&, double)> gif_handler_;
  std::function<void(double)> step_observer_;
  std::function<void(double, double, uint8_t)> key_observer_;
  std::function<void(double, double)> clock_gate_;
  std::function<bool(const TimedEvent&)> key_filter_;
  double previous_ = 0;
};

}  // namespace varko

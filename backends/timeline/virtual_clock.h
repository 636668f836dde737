#pragma once
// The headless backend's host: a virtual clock that only counts, and a
// timeline of key events, screenshots and a quit that fire as it passes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace varko {

struct TimedEvent {
  // kBackToTitle: the game in progress is broken off and play goes back to
  // the title (an online host that lost its opponent), on every machine at
  // the same poll.
  enum class Kind { kKeyByte, kScreenshot, kQuit, kGif, kBackToTitle };
  double time = 0;  // virtual seconds
  Kind kind = Kind::kKeyByte;
  uint8_t byte = 0;    // kKeyByte: a raw set-1 byte
  std::string path;    // kScreenshot: where the screenshot goes; kGif: the clip, empty to end it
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
  // Online with rollback: the other side's key, stamped with the virtual time
  // it takes effect at. One stamped at or before now belongs to a poll the
  // game has already played: the next poll rewinds the game to the newest
  // point before it and plays on with it in place. With no such point it is
  // delivered at the next poll, late (and counted).
  void add_stamped_event(TimedEvent event);
  void press(double time, int scan);
  void release(double time, int scan);
  // press at time, release 50 ms later
  void tap(double time, int scan);

  // The time of day at virtual time 0; from there it moves on with the
  // virtual clock, so each pass of the main loop seeds anew yet every run
  // with the same seed is the same. Without it the real clock.
  void set_seed(float time_of_day) { seed_ = time_of_day; }
  // Called for each kScreenshot event as the clock passes it.
  void set_screenshot_handler(std::function<void(const std::string&)> handler) {
    screenshot_handler_ = std::move(handler);
  }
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
  // Told of each return to the title as it happens, like a key byte: a
  // recorder writes it between the two polls.
  void set_title_observer(std::function<void(double previous, double now)> observer) {
    title_observer_ = std::move(observer);
  }
  // Online play: asked before the clock passes from now to target, so that
  // it may wait for the other side's keys up to there (and add them).
  void set_clock_gate(std::function<void(double now, double target)> gate) { clock_gate_ = std::move(gate); }
  // Online play: asked for each key byte as it is due; false drops it.
  void set_key_filter(std::function<bool(const TimedEvent&)> filter) { key_filter_ = std::move(filter); }
  // Calls of elapse so far (one per poll, frame or fade step), those of
  // polls played again included.
  uint64_t elapse_calls() const { return elapse_calls_; }

  void elapse(double seconds) override;
  double now() const override { return now_; }
  float time_of_day() override;

  bool events_pending() const { return next_ < events_.size() || !held_back_.empty(); }

  // Rollback. With it on, the game saves snapshots at its battle frames'
  // polls and this clock keeps its own part of each.
  void set_rollback(bool on) { rollback_ = on; }
  // Up to this virtual time the keys are final: no key stamped at or before
  // it can still come. Shots, GIF frames and the key observer wait for it;
  // settle waits for it to reach now, asking `wait_for` (the session) to
  // bring it on, and throws QuitRequested when that gives up.
  void set_confirmed(double time) { confirmed_ = time; }
  double confirmed() const { return confirmed_; }
  // Up to this virtual time no rewind can reach: the keys are confirmed and
  // no late key waits to undo any of it.
  double final_time() const;
  void set_settle_wait(std::function<bool(double target)> wait_for) { settle_wait_ = std::move(wait_for); }
  // For tests: at every `every`-th poll played for the first time inside a
  // battle, rewind to the newest point at least `back` polls before it, as
  // a late key would.
  void set_forced_rewinds(uint64_t back, uint64_t every) {
    rollback_ = rollback_ || every > 0;
    forced_back_ = back;
    forced_every_ = every;
  }
  // With forced rewinds on, says on stderr how many were made: proof that
  // the run was rewound at all.
  void report_forced_rewinds() const;
  // The start of the poll before, on the timeline the game is on.
  double previous_poll() const { return previous_; }
  // Whether a key stamped after `time` could still be put in place: a
  // point of the game at or before it is kept.
  bool can_go_back_to(double time) const {
    return std::any_of(points_.begin(), points_.end(),
                       [time](const Point& point) { return point.valid && point.now <= time; });
  }
  // The time of the next event that must be seen on final time only (a
  // screenshot, a GIF mark, the quit, a return to the title), if any.
  std::optional<double> next_mark() const;
  // The figures of the rollbacks: rewinds made, polls played again, stamped
  // keys that came too late to rewind for.
  uint64_t rewinds_made() const { return rewinds_; }
  uint64_t polls_replayed() const { return polls_replayed_; }
  uint64_t late_keys() const { return late_keys_; }

  // The run is over, by Esc or otherwise: the keys the game played on up to
  // now are final, and the key observer hears those it had not yet. No
  // rewind can come any more, so what was played ahead and never put right
  // is what the player saw, and what a recording must hold to show it again.
  void end_as_played();

  // Throws RewindRequested now if a late key waits for one: for a gate
  // that let keys in and is about to judge the game as it stands.
  void rewind_if_late() { rewind_if_due(false); }

  // Where the clock stands between two polls, to be taken to another clock
  // given the same events (a replay's keyframe, put back in a run of its
  // own). The events are counted from the first ever added.
  struct Place {
    double now = 0, previous = 0;
    uint64_t step = 1;
    std::size_t next = 0;
    std::vector<TimedEvent> held_back;
  };
  Place place() const { return {now_, previous_, step_, next_ + forgotten_, held_back_}; }
  void go_to(const Place& place);

  bool rewinds() const override { return rollback_; }
  void save_point(std::size_t slot) override;
  void restore_point(std::size_t slot) override;
  void drop_points() override;
  bool rerunning() const override { return step_ <= high_step_; }
  void settle() override;
  bool first_final() const override { return now_ <= confirmed_ && step_ > final_step_; }

 private:
  // The clock's part of a snapshot.
  struct Point {
    bool valid = false;
    uint64_t serial = 0;  // the order of saving
    double now = 0, previous = 0;
    uint64_t step = 0;
    std::size_t next = 0;
    std::vector<TimedEvent> held_back;
  };
  // A byte delivered on time that may still be undone: it reaches the key
  // observer once the time of its poll is final.
  struct Delivery {
    uint64_t step;
    double previous, now;
    uint8_t byte;
    bool title = false;  // a return to the title, not a byte
  };

  void deliver_due();
  // Leaving the poll at now: what it did is done, and what is final is told.
  void leave_poll();
  // A byte or return to the title delivered at the poll the clock is on.
  void note_delivery(const Delivery& delivery);
  // Tells the key observer of the bytes whose polls have become final.
  void tell_final_keys();
  void tell(const Delivery& delivery) const;
  // Throws RewindRequested when a late key or the forced rewinds ask for one.
  void rewind_if_due(bool first_time);
  // The newest point saved before `time` and at or before poll `step`.
  const Point* newest_point(double before, uint64_t step) const;
  void forget_passed_events();

  KeyboardState* keys_ = nullptr;
  double now_ = 0;
  uint64_t elapse_calls_ = 0;
  std::optional<float> seed_;
  std::optional<double> end_time_;
  // Every event, in time order; those before next_ have been delivered.
  std::vector<TimedEvent> events_;
  std::size_t next_ = 0;
  std::size_t forgotten_ = 0;  // delivered events no longer kept
  std::vector<TimedEvent> held_back_;
  std::function<void(const std::string&)> screenshot_handler_;
  std::function<void(const std::string&, double)> gif_handler_;
  std::function<void(double)> step_observer_;
  std::function<void(double, double, uint8_t)> key_observer_;
  std::function<void(double, double)> title_observer_;
  std::function<void(double, double)> clock_gate_;
  std::function<bool(const TimedEvent&)> key_filter_;
  double previous_ = 0;

  bool rollback_ = false;
  uint64_t step_ = 1;        // the poll the game is in, counted on the timeline it is on
  uint64_t high_step_ = 0;   // the furthest poll left so far
  uint64_t final_step_ = 0;  // the furthest poll left on final time
  double confirmed_ = std::numeric_limits<double>::infinity();
  std::vector<Point> points_;
  uint64_t point_serial_ = 0;
  std::optional<double> late_;  // the earliest late key waiting for its rewind
  std::vector<Delivery> unconfirmed_;
  std::function<bool(double)> settle_wait_;
  uint64_t forced_back_ = 0, forced_every_ = 0;
  uint64_t rewinds_ = 0, polls_replayed_ = 0, late_keys_ = 0;
};

}  // namespace varko

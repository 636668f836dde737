#pragma once
// How time passes and where the outside world comes in. The game calls
// elapse wherever the original machine spent time; the backend decides what
// that means (a clock that only counts, or one held to the wall clock).
#include <cstddef>
#include <stdexcept>

namespace varko {

// Thrown out of elapse when the outside asks the program to end: the script
// has run out or says quit, the window was closed, SIGINT or SIGTERM came.
// The main loop answers it with quit_game.
struct QuitRequested : std::exception {
  const char* what() const noexcept override { return "quit requested"; }
};

// Thrown out of elapse (or settle) by a clock that has found the keys of
// time already played other than the game took them to be, or that rewinds
// on purpose to prove the rewinding: the stage loop puts back the snapshot
// it saved in `slot` and plays on from that poll.
struct RewindRequested : std::exception {
  explicit RewindRequested(std::size_t slot_) : slot(slot_) {}
  std::size_t slot;
  const char* what() const noexcept override { return "rewind requested"; }
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Lets `seconds` of virtual time pass. Key events due by the new time reach
  // the key table here and nowhere else. May throw QuitRequested.
  virtual void elapse(double seconds) = 0;
  // Virtual seconds since the program started.
  virtual double now() const = 0;
  // Seconds since midnight, as the system clock (or --seed) gives it.
  virtual float time_of_day() = 0;

  // Rollback. Only a clock that may send the game back wants snapshots: the
  // stage loop saves one at each battle frame's poll, just before it, in a
  // ring of slots, and tells the clock each time so that the clock keeps its
  // own part (its time, its place in the key events) beside it.
  virtual bool rewinds() const { return false; }
  virtual void save_point(std::size_t /*slot*/) {}
  // The game has put back the snapshot of `slot`: the clock goes back to its
  // part of it and forgets every point saved after it.
  virtual void restore_point(std::size_t /*slot*/) {}
  // A game starts or ends: no point saved so far can be gone back to.
  virtual void drop_points() {}
  // True while the game re-runs, after a rewind, polls it has already
  // played: what it does there leaves no trace outside (no sound, no
  // present). Not the replay of a recording, which plays every poll once.
  virtual bool rerunning() const { return false; }
  // Waits until no rewind can reach back before now, for what must not be
  // undone (the score file, leaving the battle). May throw RewindRequested.
  virtual void settle() {}
  // True when the time now is final and the game has not been here before:
  // what must happen once happens now.
  virtual bool first_final() const { return true; }
};

}  // namespace varko

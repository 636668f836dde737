#pragma once
// The wall clock the window clock holds the game's clock to, and the one
// way it waits: for an event, or until a moment. A test hands it a
// clock of its own, so that no pacing rule depends on how busy the machine
// is.
#include <SDL.h>

#include <cstdint>
#include <memory>

namespace varko {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Steady seconds from an arbitrary start.
  virtual double now() = 0;
  // Waits up to `seconds` for an event; true with the event when one came.
  virtual bool wait_event(SDL_Event& event, double seconds) = 0;
};

// The machine's steady clock and SDL's event queue.
class SteadyWallClock : public WallClock {
 public:
  double now() override;
  bool wait_event(SDL_Event& event, double seconds) override;
};

// While one stands, a quit signal (see platform/quit_signal.h) ends a wait
// for an event at once: SDL's own wait goes on after a signal, and the
// signal may not even come to the thread that waits. A thread of its own
// sleeps until a signal comes, then puts an event (of no kind the window
// answers) in SDL's queue. Nothing where the platform has no such signal.
class QuitSignalWakeup {
 public:
  QuitSignalWakeup();
  ~QuitSignalWakeup();
  QuitSignalWakeup(const QuitSignalWakeup&) = delete;
  QuitSignalWakeup& operator=(const QuitSignalWakeup&) = delete;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace varko

namespace varko {

// Online, a packet on the game's socket wakes the window's wait, napping or
// not, as a key does: a thread of its own waits for the socket to have
// something to read, then puts an event of `type` in SDL's queue, and waits
// for rearm() (the window has read what came) before it looks again, so
// that one packet makes one event. running() is false where the platform
// has no such wait; the window then looks after the network in short
// slices of its waits.
class NetworkWakeup {
 public:
  NetworkWakeup(int socket, uint32_t type);
  ~NetworkWakeup();
  NetworkWakeup(const NetworkWakeup&) = delete;
  NetworkWakeup& operator=(const NetworkWakeup&) = delete;
  bool running() const { return watch_ != nullptr; }
  void rearm();

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace varko

/*
 * Reads the steady clock, waits on SDL's event queue, and ends such a wait early when a quit
 * signal or a packet comes. Each wakeup runs one thread that polls a descriptor next to a stop
 * pipe and pushes an SDL event when there is something to read. Its destructor writes to the stop
 * pipe, joins the thread and only then closes the pipes. If setup fails, watch_ stays null and the
 * other methods do nothing.
 */
#include "backends/window/wall_clock.h"

#include <chrono>
#include <cmath>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#define VARKO_QUIT_WAKEUP 1
#endif

#include "platform/quit_signal.h"

namespace varko {

double SteadyWallClock::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SteadyWallClock::wait_event(SDL_Event& event, double seconds) {
  // Whole milliseconds, rounded up: waking early would only mean another
  // wait.
  const int ms = seconds > 0 ? static_cast<int>(std::ceil(seconds * 1000.0)) : 0;
  // A wait is at least 1 ms, also for zero or negative seconds; 0.0021 s gives 3 ms.
  return SDL_WaitEventTimeout(&event, ms > 0 ? ms : 1) != 0;
}

#ifdef VARKO_QUIT_WAKEUP
struct QuitSignalWakeup::Watch {
  int stop[2] = {-1, -1};  // written on the way out
  std::thread thread;
};

QuitSignalWakeup::QuitSignalWakeup() {
  const int signals = quit_signal_fd();
  if (signals < 0) return;
  auto watch = std::make_unique<Watch>();
  if (::pipe2(watch->stop, O_CLOEXEC) != 0) return;
  // The thread gets copies of the descriptors, not the Watch, so moving the owner into watch_
  // below doesn't affect it.
  watch->thread = std::thread([signals, stop = watch->stop[0]] {
    struct LetGoOfSdl {  // SDL keeps data for each thread that calls it
      ~LetGoOfSdl() { SDL_TLSCleanup(); }
    } let_go;
    for (;;) {
      pollfd fds[2] = {{signals, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is looked at first, so a signal pending at the same time can't delay the join.
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        char bytes[16];
        while (::read(signals, bytes, sizeof bytes) > 0) {}
        SDL_Event wake{};
        wake.type = SDL_USEREVENT;
        SDL_PushEvent(&wake);
      }
    }
  });
  watch_ = std::move(watch);
}

QuitSignalWakeup::~QuitSignalWakeup() {
  if (!watch_) return;
  [[maybe_unused]] const ssize_t written = ::write(watch_->stop[1], "s", 1);
  watch_->thread.join();
  ::close(watch_->stop[0]);
  ::close(watch_->stop[1]);
}

struct NetworkWakeup::Watch {
  int stop[2] = {-1, -1};   // written on the way out
  int armed[2] = {-1, -1};  // written when the window has read the socket
  std::thread thread;
};

NetworkWakeup::NetworkWakeup(int socket, uint32_t type) {
  // SDL_RegisterEvents returns this value when it has no event types left.
  if (socket < 0 || type == static_cast<uint32_t>(-1)) return;
  auto watch = std::make_unique<Watch>();
  if (::pipe2(watch->stop, O_CLOEXEC) != 0) return;
  // Non-blocking at both ends: the thread can read until the pipe is empty, and rearm() never
  // holds up the window when it is full.
  if (::pipe2(watch->armed, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(watch->stop[0]);
    ::close(watch->stop[1]);
    return;
  }
  watch->thread = std::thread([socket, type, stop = watch->stop[0], armed = watch->armed[0]] {
    struct LetGoOfSdl {
      ~LetGoOfSdl() { SDL_TLSCleanup(); }
    } let_go;
    // Until the window has read what woke it, the socket stays readable:
    // the thread waits for its word, or a while, before it looks again.
    constexpr int kRearmWait = 100;  // milliseconds
    bool waiting_for_window = false;
    for (;;) {
      // Only one of the two is watched at a time; polling the unread socket here would return at
      // once and flood the queue with events.
      pollfd fds[2] = {{waiting_for_window ? armed : socket, POLLIN, 0}, {stop, POLLIN, 0}};
      const int ready = ::poll(fds, 2, waiting_for_window ? kRearmWait : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (waiting_for_window) {
        char bytes[16];
        // Several rearms count as one. After a timeout there is nothing to read, and an unread
        // socket then makes another event.
        while (::read(armed, bytes, sizeof bytes) > 0) {}
        waiting_for_window = false;
      } else if (fds[0].revents != 0) {
        SDL_Event wake{};
        wake.type = type;
        SDL_PushEvent(&wake);
        waiting_for_window = true;
      }
    }
  });
  watch_ = std::move(watch);
}

NetworkWakeup::~NetworkWakeup() {
  if (!watch_) return;
  [[maybe_unused]] const ssize_t written = ::write(watch_->stop[1], "s", 1);
  watch_->thread.join();
  for (int* pipe : {watch_->stop, watch_->armed}) {
    ::close(pipe[0]);
    ::close(pipe[1]);
  }
}

void NetworkWakeup::rearm() {
  if (!watch_) return;
  [[maybe_unused]] const ssize_t written = ::write(watch_->armed[1], "a", 1);
}
#else
// Empty, but unique_ptr needs a complete type to destroy; watch_ stays null, so running() is false
// here.
struct QuitSignalWakeup::Watch {};

QuitSignalWakeup::QuitSignalWakeup() = default;
QuitSignalWakeup::~QuitSignalWakeup() = default;

struct NetworkWakeup::Watch {};

NetworkWakeup::NetworkWakeup(int, uint32_t) {}
NetworkWakeup::~NetworkWakeup() = default;
void NetworkWakeup::rearm() {}
#endif

}  // namespace varko

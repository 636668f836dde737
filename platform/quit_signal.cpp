#include "platform/quit_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace varko {

namespace {
volatile std::sig_atomic_t quit_flag = 0;
int wake_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int signal_number) {
  if (quit_flag != 0) {
    // Asked twice: whatever the game is doing has not let it notice the
    // first, so end it the system's way.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  quit_flag = 1;
  if (wake_pipe[1] >= 0) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], "q", 1);
    errno = saved;
  }
}

void catch_quit(int signal_number) {
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a call that waits (a sleep, a lock) returns with EINTR, so
  // that the wait can see the flag instead of going on waiting.
  action.sa_flags = 0;
  sigaction(signal_number, &action, nullptr);
}
}  // namespace

void install_quit_signals() {
#ifndef __EMSCRIPTEN__
  if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
#endif
  catch_quit(SIGINT);
  catch_quit(SIGTERM);
  // Past the file-size limit a write fails with EFBIG and the game takes its
  // "cannot be written" way, instead of being killed in the middle of a save.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool quit_signalled() { return quit_flag != 0; }
int quit_signal_fd() { return wake_pipe[0]; }
void clear_quit_signal() { quit_flag = 0; }

}  // namespace varko

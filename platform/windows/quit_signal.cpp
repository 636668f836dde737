// Ctrl+C, Ctrl+Break and closing the console window end the program the way
// SIGINT does elsewhere: the handler (on a thread of the system's) only sets
// the flag, and the host turns it into QuitRequested at the next moment the
// game lets time pass. A second Ctrl+C while the first waits ends it at once.
#include "platform/quit_signal.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace varko {

namespace {
std::atomic<int> quit_flag{0};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // Asked twice: the system's own handler ends the program.
      if (quit_flag.exchange(1) != 0) return FALSE;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: give the game the few seconds
      // the system allows to save its scores and leave on its own.
      quit_flag = 1;
      ::Sleep(4000);
      return TRUE;
    default: return FALSE;
  }
}
// SIGINT and SIGTERM as the C runtime raises them (raise(), or a program
// that sends them through it) take the same way.
extern "C" void on_quit_signal(int signal_number) {
  if (quit_flag.exchange(1) != 0) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  std::signal(signal_number, on_quit_signal);  // the runtime resets it before each call
}
}  // namespace

void install_quit_signals() {
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  std::signal(SIGINT, on_quit_signal);
  std::signal(SIGTERM, on_quit_signal);
}

bool quit_signalled() { return quit_flag != 0; }
// The console's handler runs on a thread of its own and the game's waits
// are short: nothing to wake.
int quit_signal_fd() { return -1; }
void clear_quit_signal() { quit_flag = 0; }

}  // namespace varko

#include "platform/quit_signal.h"

#include <csignal>

namespace varko {

namespace {
volatile std::sig_atomic_t quit_flag = 0;
extern "C" void on_quit_signal(int) { quit_flag = 1; }
}  // namespace

void install_quit_signals() {
  std::signal(SIGINT, on_quit_signal);
  std::signal(SIGTERM, on_quit_signal);
}

bool quit_signalled() { return quit_flag != 0; }
void clear_quit_signal() { quit_flag = 0; }

}  // namespace varko

#pragma once
// SIGINT and SIGTERM end the program the way Esc on the menu does: the
// handler only sets a flag, and the host turns it into QuitRequested at the
// next moment the game lets time pass. A second signal, while the first is
// still waiting to be seen, ends the program at once. SIGXFSZ is ignored.
namespace varko {

void install_quit_signals();
bool quit_signalled();
void clear_quit_signal();
// Readable once a quit signal has come (a byte for each), for a thread that
// wakes a wait the signal does not end by itself: one on another thread, or
// a library's that goes on waiting after it. -1 where there is none.
int quit_signal_fd();

}  // namespace varko

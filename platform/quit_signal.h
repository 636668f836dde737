#pragma once
// SIGINT and SIGTERM end the program the way Esc on the menu does: the
// handler only sets a flag, and the host turns it into QuitRequested at the
// next moment the game lets time pass. A second signal, while the first is
// still waiting to be seen, ends the program at once. SIGXFSZ is ignored.
namespace varko {

void install_quit_signals();
bool quit_signalled();
void clear_quit_signal();

}  // namespace varko

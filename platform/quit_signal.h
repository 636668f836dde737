#pragma once
// SIGINT and SIGTERM end the program the way Esc on the menu does: the
// handler only sets a flag, and the host turns it into QuitRequested at the
// next moment the game lets time pass.
namespace varko {

void install_quit_signals();
bool quit_signalled();
void clear_quit_signal();

}  // namespace varko

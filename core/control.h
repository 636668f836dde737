#pragma once
// Leaving a game for the title and ending the program happen deep inside
// nested calls; they travel as exceptions to the main loop and to main.
#include <exception>

namespace varko {

// The game is over: back to the top of the main loop (title and menu).
struct BackToTitle : std::exception {
  const char* what() const noexcept override { return "back to title"; }
};

// The game in progress is broken off from outside (an online host's
// opponent is gone): back to the title as well, the game unfinished.
struct BrokenOff : BackToTitle {
  const char* what() const noexcept override { return "broken off"; }
};

// The program ends with this exit status, after the shutdown has run.
struct QuitProgram : std::exception {
  explicit QuitProgram(int status_ = 0) : status(status_) {}
  int status;
  const char* what() const noexcept override { return "quit program"; }
};

}  // namespace varko

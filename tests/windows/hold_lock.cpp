// Holds the game's lock on a file the way another copy of the game would,
// until a second file appears: for the test of a save while another program
// holds the score file.
//   varko_hold_lock FILE RELEASE
// Says "held" on stdout once the lock is taken; exits 0 when released.
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/game_file.h"

int main(int argc, char** argv) {
  using namespace varko;
  if (argc != 3) {
    std::fprintf(stderr, "usage: varko_hold_lock FILE RELEASE\n");
    return 2;
  }
  FileLock lock(argv[1]);
  if (lock.take(true, 10000) != FileLock::Outcome::kHeld) {
    std::fprintf(stderr, "varko_hold_lock: cannot lock %s\n", argv[1]);
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  // Bounded: a test that never releases it does not leave it behind for long.
  for (int waited = 0; waited < 600000; waited += 50) {
    FileInfo info;
    int problem = 0;
    if (look_at(argv[2], info, problem) && info.kind != FileKind::kMissing) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 1;
}

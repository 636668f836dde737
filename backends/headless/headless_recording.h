#pragma once
// --record FILE on a headless run: the file a window writes, by the same
// recorder, so that a scripted side is held to its recording as a window is.
#include <string>

#include "backends/timeline/script_recorder.h"
#include "backends/timeline/virtual_clock.h"
#include "core/game.h"

namespace varko {

class HeadlessRecording {
 public:
  // Starts the file with the seed and the table the game starts on, and
  // listens to the timeline's keys; nothing without a path. False after
  // saying on stderr why the file cannot be written.
  bool open(const std::string& path, const Game& game, VirtualClock& timeline, float seed);
  // The run is over. `quit`: it was ended from outside (the script's end, a
  // signal) at the poll the clock stands on, as a window closed there is;
  // otherwise the game ended by itself or with the online game.
  void finish(bool quit);

 private:
  VirtualClock* timeline_ = nullptr;
  ScriptRecorder recorder_;
};

}  // namespace varko

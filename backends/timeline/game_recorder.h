#pragma once
// Keeps every game of a window session as a replay in a "replays" folder
// beside the score file, named YYYYMMDD-HHMMSS-<mode>.txt after its start.
// Each file replays the session from its start (every game leaves the next
// one its random state, palette and key table), says at its top how the
// game ended, and marks with "start" where the game itself begins, which is
// where the viewer opens it. The newest kReplaysKept are kept.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "backends/timeline/script_recorder.h"
#include "backends/timeline/virtual_clock.h"
#include "core/game_events.h"
#include "core/high_score_table.h"
#include "core/shell_state.h"

namespace varko {

constexpr int kReplaysKept = 50;
constexpr const char* kReplaysName = "replays";

class GameRecorder : public GameEvents {
 public:
  // user_folder: where the score file lives; the replays go below it.
  GameRecorder(std::string user_folder, VirtualClock& timeline);

  void start(float seed, const HighScoreTable& scores) { recorder_.start(seed, &scores); }
  // The "version" line of every file (recording_version()).
  void set_version(std::string version) { recorder_.set_version(std::move(version)); }
  // Every key byte the table receives, as the host reports it.
  void key(double previous, double now, uint8_t byte) { recorder_.key(previous, now, byte); }
  // A return to the title from outside, as the host reports it.
  void title(double previous, double now) { recorder_.title(previous, now); }

  void game_started(const Game& game) override;
  void game_over(const Game& game) override;
  void game_broken_off(const Game& game) override;
  // How the program came to end with a game under way.
  enum class Ending {
    kEsc,        // the game itself ended the program
    kClosed,     // from outside at the poll at now: the window closed, a signal
    kBrokenOff,  // the online game ended under it: the other side gone or lost
  };
  // The program ends: a game under way is kept too.
  void session_ended(const Game& game, double previous, double now, Ending how);

  // The file the last save wrote, if any.
  const std::string& last_saved() const { return last_saved_; }

 private:
  void save(const Game& game, const std::string& result, const std::string& ending);

  std::string user_folder_;
  std::string folder_;
  VirtualClock& timeline_;
  ScriptRecorder recorder_;
  bool in_game_ = false;
  double started_at_ = 0;
  std::time_t started_wall_ = 0;
  std::string mode_;
  bool warned_ = false;
  std::string last_saved_;
};

// The replays folder beside the score file.
std::string replays_folder(const std::string& user_folder);
// The game's own replay names in `folder`, oldest first.
std::vector<std::string> replay_names(const std::string& folder);
// Removes from the replays folder of `user_folder` all but the newest `keep`
// of them, by when they were written: only regular files with the game's
// names and the first line of its replays, never `just_written`, which
// counts among those kept. Nothing at all when the folder is a link or lies
// on another file system or mount (false with `problem`, as when it cannot
// be opened): what is there is someone else's.
bool prune_replays(const std::string& user_folder, int keep, const std::string& just_written, int& problem);
// The newest replay's path, if there is one.
std::optional<std::string> newest_replay(const std::string& user_folder);
// The mode's word in the replay's name: cpu, duel or team.
std::string mode_word(GameMode mode);

}  // namespace varko

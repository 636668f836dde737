#pragma once
// Plays a script as a viewer does: the game runs on the script's keys and
// stops at each step of its clock for the viewer to show, wait or seek.
// Seeking uses determinism and keyframes: as a run first passes a battle
// frame's poll, every few seconds it keeps a snapshot of the whole game
// there (its clock, its score file and the sound kit's state beside it).
// A seek puts the game back at the last keyframe before the target, in a run
// of its own, and plays on from there unseen, at the headless pace (no
// presenting, no waiting), up to the target; with no keyframe before it, from
// the start. A seek forward with no keyframe on the way just runs on.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/timeline/script.h"
#include "platform/clock.h"
#include "platform/game_folders.h"
#include "platform/screen.h"
#include "platform/sound_kit.h"

namespace varko {

struct Game;

class ReplayPlayer : public Clock {
 public:
  // sound: the kit every run plays through (kept across runs by its owner).
  ReplayPlayer(Script script, SoundKit& sound);
  ~ReplayPlayer() override;

  // Called at each step of the clock once the seek target is reached, with
  // the game's screen as it stands. It may call seek, step_back and quit.
  std::function<void()> on_step;
  // Called as each run is set up, before the game starts.
  std::function<void(class VirtualClock&, Game&)> on_build;
  // Called before each run from the start but the first.
  std::function<void()> on_restart;
  // Called when the recording ends by its own way out (its Esc, its closed
  // window, its last line): true holds the replay at the last step shown,
  // where on_step is called again; false ends the play.
  std::function<bool()> on_end;
  // Where every run finds the game's data files.
  GameFolders folders;

  // Runs until the script ends or quit() is called; returns the exit status.
  int play();

  // The virtual time to stop at next: ahead, the game runs on to the first
  // step at or after it; behind, it runs again from the start to the step
  // that stood on the screen then (the last one at or before it), so that a
  // seek on and the same seek back land where they began. Clamped to the
  // recording.
  void seek(double target);
  // One step on: a battle frame, a poll, or the palette writes of about
  // one display refresh inside a flash.
  void step_forward();
  // Back to the step shown before the one shown now, as step_forward went;
  // after a seek, to the recording's step about a step's length before.
  void step_back();
  void quit() { quit_ = true; }

  // Reads the recording through once, unseen, keeping its keyframes and its
  // steps' times, and comes back to where play stood: afterwards no seek
  // runs more than a keyframe's spacing. For a viewer, before it shows the
  // first step.
  void read_ahead() { reading_ahead_ = true; }

  // Keyframes kept: at most kMostKeyframes; when there would be more, every
  // other one goes and the spacing doubles, so that a long recording keeps
  // them evenly over its whole length.
  static constexpr std::size_t kMostKeyframes = 128;
  static constexpr double kFirstSpacing = 2.0;  // virtual seconds
  void keep_keyframes(bool keep) { keep_keyframes_ = keep; }
  std::size_t keyframes() const { return keyframes_.size(); }
  double keyframe_time(std::size_t k) const;  // in the order kept
  double keyframe_spacing() const { return spacing_; }
  std::size_t keyframe_bytes() const;
  // Runs that began at a keyframe rather than at the start.
  int resumes() const { return resumes_; }

  // How long the music has played from its top, in virtual seconds, as a
  // straight run would have it here; none while it is stopped.
  std::optional<double> music_time() const;

  const Screen& screen() const;
  // Seconds: where the viewer opens the run, and where the script ends.
  double start() const { return script_.start_time; }
  double end() const { return script_.end_time; }
  double target() const { return target_; }
  int runs() const { return runs_; }

  void elapse(double seconds) override;
  double now() const override;
  float time_of_day() override;

 private:
  struct Machine;
  struct Keyframe;
  class KitLedger;
  class KeyframeKeeper;
  void build();
  void keep_keyframe();
  void put_back(const Keyframe& frame);
  // The last keyframe before the step of count `call`, or before the time.
  const Keyframe* keyframe_before_call(uint64_t call) const;
  const Keyframe* keyframe_before_time(double time) const;
  [[noreturn]] void run_again(const Keyframe* from);

  Script script_;
  SoundKit& sound_;
  std::unique_ptr<KitLedger> ledger_;
  std::unique_ptr<KeyframeKeeper> keeper_;
  std::unique_ptr<Machine> machine_;
  double target_ = 0;
  bool quit_ = false;
  int runs_ = 0;
  // Steps are told apart by their count of clock steps since the run's start:
  // a run again makes the same ones, and several may share a time.
  uint64_t calls_ = 0;
  std::optional<uint64_t> target_call_;
  struct Step {
    uint64_t call;
    double time;
  };
  std::deque<Step> steps_;  // the latest steps shown, for stepping back
  // The time after each clock step of a run, by its count: every run makes
  // the same ones.
  std::vector<double> step_times_;

  std::vector<std::unique_ptr<Keyframe>> keyframes_;  // in the order of their steps
  bool keep_keyframes_ = true;
  bool reading_ahead_ = false;
  double spacing_ = kFirstSpacing;
  const Keyframe* resume_ = nullptr;  // where the next run begins, if not at the start
  int resumes_ = 0;
};

}  // namespace varko

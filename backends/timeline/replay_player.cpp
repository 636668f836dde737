#include "backends/timeline/replay_player.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "backends/timeline/game_machine.h"
#include "backends/timeline/script_run.h"
#include "backends/timeline/virtual_clock.h"
#include "core/control.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "platform/pacing.h"
#include "platform/platform.h"
#include "shell/start_up.h"

namespace varko {

namespace {

// Thrown out of elapse to run the game again from its start. It is no
// std::exception, so that nothing in the game mistakes it for a fault.
struct RunAgain {};

constexpr std::size_t kStepsKept = 4096;
// Half a display refresh: one battle frame or poll, or the palette writes a
// refresh would show of a flash.
constexpr double kStepLength = pacing::kDisplayFrame / 2;
// Times closer than this are one: a step's time is a sum of many lengths,
// and five seconds on from a frame is that frame's time plus five only to
// within its rounding. The shortest step is 1/31500 s.
constexpr double kSameTime = 1e-7;

}  // namespace

// The game runs on the player's clock, which moves the timeline below it.
struct ReplayPlayer::Machine : GameMachine<SoundKit&, Clock&> {
  Machine(Clock& player, SoundKit& sound) : GameMachine(sound, player) { timeline.set_keys(platform.keys); }
  VirtualClock timeline;
};

ReplayPlayer::ReplayPlayer(Script script, SoundKit& sound) : script_(std::move(script)), sound_(sound) {
  target_ = script_.start_time;
  // A replay is outside input: its pictures are the viewer's to take (F12),
  // as its clips are, never files it names.
  const auto shots = std::count_if(script_.events.begin(), script_.events.end(),
                                   [](const TimedEvent& event) { return event.kind == TimedEvent::Kind::kShot; });
  if (shots > 0)
    std::fprintf(stderr, "varko: the replay's %ld shot line%s left out; F12 takes a picture\n",
                 static_cast<long>(shots), shots == 1 ? " is" : "s are");
}

ReplayPlayer::~ReplayPlayer() = default;

void ReplayPlayer::build() {
  machine_.reset();
  machine_ = std::make_unique<Machine>(*this, sound_);
  machine_->platform.folders = folders;
  calls_ = 0;
  VirtualClock& timeline = machine_->timeline;
  if (script_.seed) timeline.set_seed(*script_.seed);
  // The player's own files are never read or written: the table is the
  // recording's, or ten empty entries when it brought none.
  Game& game = machine_->game;
  game.memory_files.active = true;
  game.memory_files.score_file = high_score_text(HighScoreTable{});
  use_script_scores(game, script_);
  for (const TimedEvent& event : script_.events) {
    // The viewer makes its own clips and pictures.
    if (event.kind == TimedEvent::Kind::kGif || event.kind == TimedEvent::Kind::kShot) continue;
    timeline.add_event(event);
  }
  timeline.set_end_time(script_.end_time);
  if (on_build) on_build(timeline, machine_->game);
}

int ReplayPlayer::play() {
  for (;;) {
    if (runs_ > 0 && on_restart) on_restart();
    ++runs_;
    build();
    try {
      const int status = run_program(machine_->game);
      // The recording's way out ends the replay; the viewer may hold there.
      if (quit_ || steps_.empty() || !on_end || !on_end()) return status;
      target_ = start();
      target_call_ = steps_.back().call;
    } catch (const RunAgain&) {}
  }
}

const Screen& ReplayPlayer::screen() const { return machine_->platform.screen; }
double ReplayPlayer::now() const { return machine_ ? machine_->timeline.now() : 0; }
float ReplayPlayer::time_of_day() { return machine_->timeline.time_of_day(); }

void ReplayPlayer::seek(double target) {
  target_call_.reset();
  target_ = std::clamp(target, start(), std::max(start(), end()));
  if (target_ >= now() - kSameTime) return;
  // Back: the first of the steps at the latest time at or before the target,
  // from the times the runs so far went through; none before the start.
  const auto after = std::upper_bound(step_times_.begin(), step_times_.end(), target_ + kSameTime);
  if (after != step_times_.begin() && *std::prev(after) >= start()) {
    const auto first = std::lower_bound(step_times_.begin(), after, *std::prev(after));
    target_call_ = static_cast<uint64_t>(first - step_times_.begin()) + 1;
    target_ = start();
  }
  throw RunAgain{};
}

void ReplayPlayer::step_forward() { seek(now() + kStepLength); }

void ReplayPlayer::step_back() {
  // The step before is the latest one shown at least a step's length ago.
  while (!steps_.empty() && steps_.back().call >= calls_) steps_.pop_back();
  const double before = now() - kStepLength;
  while (!steps_.empty() && steps_.back().time > before) steps_.pop_back();
  target_ = start();
  if (steps_.empty()) {
    target_call_.reset();
  } else {
    target_call_ = steps_.back().call;
  }
  throw RunAgain{};
}

void ReplayPlayer::elapse(double seconds) {
  ++calls_;
  try {
    machine_->timeline.elapse(seconds);
  } catch (const BackToTitle&) {
    // A recorded return to the title ends this step: it keeps its time.
    if (calls_ > step_times_.size()) step_times_.push_back(now());
    throw;
  }
  if (calls_ > step_times_.size()) step_times_.push_back(now());
  if (quit_) throw QuitRequested();
  if (target_call_) {
    if (calls_ < *target_call_) return;
    target_call_.reset();
  } else if (now() < target_ - kSameTime) {
    return;
  }
  // After a run again the steps kept from further on are void.
  while (!steps_.empty() && steps_.back().call >= calls_) steps_.pop_back();
  steps_.push_back({calls_, now()});
  if (steps_.size() > kStepsKept) steps_.pop_front();
  if (on_step) on_step();
  if (quit_) throw QuitRequested();
}

}  // namespace varko

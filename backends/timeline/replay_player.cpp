#include "backends/timeline/replay_player.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "backends/timeline/game_machine.h"
#include "backends/timeline/script_run.h"
#include "backends/timeline/virtual_clock.h"
#include "core/control.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "core/snapshot.h"
#include "platform/forwarding_sound_kit.h"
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
// A seek on runs on to a target this near rather than begin at a keyframe:
// a second of the game runs in about what putting one back takes.
constexpr double kRunOnAtMost = 1.0;

}  // namespace

// What the game has asked of the sound kit, as far as it lasts: the viewer's
// kit outlives the runs, and a run that begins at a keyframe must find it as
// a straight run would have left it there.
struct KitState {
  bool output = false;
  int16_t channels = 0;
  bool music = false;
  int16_t level = 64;
  double music_since = 0;  // virtual time the music last began from its top
};

// Between the game and the kit: passes every call on and notes what it
// leaves standing, both as this run's game sees it and as the kit has it.
class ReplayPlayer::KitLedger : public ForwardingSoundKit {
 public:
  KitLedger(SoundKit& kit, const Clock& clock) : ForwardingSoundKit(kit), kit_(kit), clock_(clock) {}

  int32_t sound_output_start(int16_t channels, int16_t mode) override {
    // A player started anew plays its tune from the top.
    for (KitState* state : {&game_, &kit_state_}) {
      if (!state->output) state->music_since = clock_.now();
      state->output = true;
      state->channels = channels;
    }
    return kit_.sound_output_start(channels, mode);
  }
  void music_start() override {
    for (KitState* state : {&game_, &kit_state_}) {
      if (!state->music) state->music_since = clock_.now();
      state->music = true;
    }
    kit_.music_start();
  }
  uint8_t music_control(int16_t op) override {
    game_.level = kit_state_.level = op;
    return kit_.music_control(op);
  }
  void music_stop() override {
    game_.music = kit_state_.music = false;
    kit_.music_stop();
  }
  void sound_output_stop() override {
    game_.output = kit_state_.output = false;
    kit_.sound_output_stop();
  }
  // A run begins: its game has asked nothing yet.
  void new_run() { game_ = KitState{}; }
  const KitState& game_state() const { return game_; }
  // A run put back at a keyframe: the kit is brought to what the game had
  // asked by then.
  void put_back(const KitState& wanted) {
    game_ = wanted;
    if (wanted.output != kit_state_.output) {
      if (wanted.output) {
        kit_.sound_output_start(wanted.channels, 0);
      } else {
        kit_.sound_output_stop();
      }
    }
    if (wanted.music != kit_state_.music) {
      if (wanted.music) {
        kit_.music_start();
      } else {
        kit_.music_stop();
      }
    }
    if (wanted.level != kit_state_.level) kit_.music_control(wanted.level);
    kit_state_ = wanted;
  }

 private:
  SoundKit& kit_;
  const Clock& clock_;
  KitState game_;       // as this run's game has it
  KitState kit_state_;  // as the kit has it, whichever run asked
};

// The game as it stood at a battle frame's poll, and what beside it a run
// needs to go on from there.
struct ReplayPlayer::Keyframe {
  uint64_t call = 0;  // the clock steps before it
  double time = 0;
  GameSnapshot game;
  std::string score_file;  // the table the run keeps in memory
  VirtualClock::Place clock;
  KitState kit;
};

class ReplayPlayer::KeyframeKeeper : public GameEvents {
 public:
  explicit KeyframeKeeper(ReplayPlayer& player) : player_(player) {}
  void battle_poll(const Game&) override { player_.keep_keyframe(); }

 private:
  ReplayPlayer& player_;
};

// The game runs on the player's clock, which moves the timeline below it.
struct ReplayPlayer::Machine : GameMachine<SoundKit&, Clock&> {
  Machine(Clock& player, SoundKit& sound) : GameMachine(sound, player) { timeline.set_keys(platform.keys); }
  VirtualClock timeline;
};

ReplayPlayer::ReplayPlayer(Script script, SoundKit& sound)
    : script_(std::move(script)),
      sound_(sound),
      ledger_(std::make_unique<KitLedger>(sound_, *this)),
      keeper_(std::make_unique<KeyframeKeeper>(*this)) {
  target_ = script_.start_time;
  // A replay is outside input: its pictures are the viewer's to take (F12),
  // as its clips are, never files it names.
  const auto shots = std::count_if(script_.events.begin(), script_.events.end(),
                                   [](const TimedEvent& event) { return event.kind == TimedEvent::Kind::kScreenshot; });
  if (shots > 0)
    std::fprintf(stderr, "varko: the replay's %ld shot line%s left out; F12 takes a picture\n",
                 static_cast<long>(shots), shots == 1 ? " is" : "s are");
}

ReplayPlayer::~ReplayPlayer() = default;

void ReplayPlayer::build() {
  machine_.reset();
  ledger_->new_run();
  machine_ = std::make_unique<Machine>(*this, *ledger_);
  machine_->platform.folders = folders;
  machine_->game.events = keeper_.get();
  machine_->game.quiet_start_up = runs_ > 1;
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
    if (event.kind == TimedEvent::Kind::kGif || event.kind == TimedEvent::Kind::kScreenshot) continue;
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
    const Keyframe* from = std::exchange(resume_, nullptr);
    try {
      int status;
      if (from) {
        ++resumes_;
        status = resume_program(machine_->game, [this, from] { put_back(*from); });
      } else {
        status = run_program(machine_->game);
      }
      if (reading_ahead_) {
        // Read through: play begins where it would have.
        reading_ahead_ = false;
        target_ = start();
        resume_ = keyframe_before_time(target_);
        continue;
      }
      // The recording's way out ends the replay; the viewer may hold there.
      if (quit_ || steps_.empty() || !on_end || !on_end()) return status;
      target_ = start();
      target_call_ = steps_.back().call;
      resume_ = keyframe_before_call(*target_call_);
    } catch (const RunAgain&) {}
  }
}

void ReplayPlayer::keep_keyframe() {
  if (!keep_keyframes_ || !machine_) return;
  // Only where no run has been yet: every run passes the same polls.
  if (!keyframes_.empty() && (calls_ <= keyframes_.back()->call || now() < keyframes_.back()->time + spacing_)) return;
  auto frame = std::make_unique<Keyframe>();
  const Game& game = machine_->game;
  frame->call = calls_;
  frame->time = now();
  save_snapshot(game, frame->game);
  frame->score_file = game.memory_files.score_file;
  frame->clock = machine_->timeline.place();
  frame->kit = ledger_->game_state();
  keyframes_.push_back(std::move(frame));
  if (keyframes_.size() <= kMostKeyframes) return;
  // Thinned to every other one, the first kept.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < keyframes_.size(); k += 2) keyframes_[kept++] = std::move(keyframes_[k]);
  keyframes_.resize(kept);
  spacing_ *= 2;
}

void ReplayPlayer::put_back(const Keyframe& frame) {
  Game& game = machine_->game;
  restore_snapshot(game, frame.game);
  game.memory_files.score_file = frame.score_file;
  machine_->timeline.go_to(frame.clock);
  calls_ = frame.call;
  ledger_->put_back(frame.kit);
}

const ReplayPlayer::Keyframe* ReplayPlayer::keyframe_before_call(uint64_t call) const {
  const auto after = std::partition_point(keyframes_.begin(), keyframes_.end(),
                                          [call](const auto& frame) { return frame->call < call; });
  return after == keyframes_.begin() ? nullptr : std::prev(after)->get();
}

const ReplayPlayer::Keyframe* ReplayPlayer::keyframe_before_time(double time) const {
  const auto after = std::partition_point(keyframes_.begin(), keyframes_.end(),
                                          [time](const auto& frame) { return frame->time < time - kSameTime; });
  return after == keyframes_.begin() ? nullptr : std::prev(after)->get();
}

double ReplayPlayer::keyframe_time(std::size_t k) const { return keyframes_.at(k)->time; }

std::size_t ReplayPlayer::keyframe_bytes() const {
  std::size_t bytes = 0;
  for (const auto& frame : keyframes_) {
    const BattleState& b = frame->game.battle;
    const auto table = [](int upper, std::size_t each) { return static_cast<std::size_t>(upper + 1) * each; };
    bytes += sizeof(Keyframe) + frame->score_file.capacity() + frame->clock.held_back.capacity() * sizeof(TimedEvent);
    bytes += table(b.planes.upper(), sizeof(PlaneRecord)) * 2 + table(b.streak_timer.upper(), sizeof(float)) * 2 +
             table(b.laser_count.upper(), sizeof(float)) + table(b.gun_shots.upper(), sizeof(PlaneRecord)) +
             table(b.explosion_x.upper(), sizeof(float)) * 4 +
             static_cast<std::size_t>(b.laser_shots.upper1() + 1) *
                 static_cast<std::size_t>(b.laser_shots.upper2() + 1) * sizeof(PlaneRecord);
  }
  return bytes;
}

std::optional<double> ReplayPlayer::music_time() const {
  const KitState& state = ledger_->game_state();
  if (!state.output || !state.music) return std::nullopt;
  return now() - state.music_since;
}

void ReplayPlayer::run_again(const Keyframe* from) {
  resume_ = from;
  throw RunAgain{};
}

const Screen& ReplayPlayer::screen() const { return machine_->platform.screen; }
double ReplayPlayer::now() const { return machine_ ? machine_->timeline.now() : 0; }
float ReplayPlayer::time_of_day() { return machine_->timeline.time_of_day(); }

void ReplayPlayer::seek(double target) {
  target_call_.reset();
  target_ = std::clamp(target, start(), std::max(start(), end()));
  if (target_ >= now() - kSameTime) {
    // On: a keyframe well on the way is nearer than running there.
    const Keyframe* frame = keyframe_before_time(target_);
    if (frame && frame->time > now() + kRunOnAtMost) run_again(frame);
    return;
  }
  // Back: the first of the steps at the latest time at or before the target,
  // from the times the runs so far went through; none before the start.
  const auto after = std::upper_bound(step_times_.begin(), step_times_.end(), target_ + kSameTime);
  if (after != step_times_.begin() && *std::prev(after) >= start()) {
    const auto first = std::lower_bound(step_times_.begin(), after, *std::prev(after));
    target_call_ = static_cast<uint64_t>(first - step_times_.begin()) + 1;
    target_ = start();
  }
  run_again(target_call_ ? keyframe_before_call(*target_call_) : keyframe_before_time(target_));
}

void ReplayPlayer::step_forward() { seek(now() + kStepLength); }

void ReplayPlayer::step_back() {
  // The step before is the latest one shown at least a step's length ago.
  while (!steps_.empty() && steps_.back().call >= calls_) steps_.pop_back();
  const double before = now() - kStepLength;
  while (!steps_.empty() && steps_.back().time > before) steps_.pop_back();
  // The recording's step before: the first of those at the latest time at
  // or before then; none before the start.
  std::optional<uint64_t> call;
  const auto after = std::upper_bound(step_times_.begin(), step_times_.end(), before + kSameTime);
  if (after != step_times_.begin() && *std::prev(after) >= start()) {
    const auto first = std::lower_bound(step_times_.begin(), after, *std::prev(after));
    call = static_cast<uint64_t>(first - step_times_.begin()) + 1;
  }
  // The one shown at that time, when it was (steps forward went there); a
  // step shown before a seek is no step back.
  if (!steps_.empty() && (!call || steps_.back().time >= step_times_[*call - 1] - kSameTime)) call = steps_.back().call;
  target_ = start();
  target_call_ = call;
  run_again(call ? keyframe_before_call(*call) : keyframe_before_time(target_));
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
  if (reading_ahead_) return;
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

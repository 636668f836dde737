// Rollback: every scripted game played with the clock rewinding it again
// and again (inside frames, flashes, blasts' rings and waits) leaves the
// same screenshots, score file, recordings and sound calls as a run that
// never rewinds; and a snapshot that leaves the random generator out does
// not, so the comparison can fail.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backends/headless/headless_machine.h"
#include "backends/timeline/game_recorder.h"
#include "backends/timeline/script.h"
#include "backends/timeline/script_recorder.h"
#include "backends/timeline/script_run.h"
#include "battle/stage.h"
#include "core/high_score_file.h"
#include "core/snapshot.h"
#include "platform/held_back_kit.h"
#include "shell/start_up.h"
#include "tests/rig.h"
#include "tests/scores_fixture.h"

namespace varko {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Folder {
  Folder() {
    std::string name = (fs::temp_directory_path() / "varko-rollback-XXXXXX").string();
    if (mkdtemp(name.data())) path = name;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};

// A score table with room below its entries, so that a game ends in the
// name entry and the file is written.
std::string stored_scores() {
  HighScoreTable table;
  const char* names[] = {"ANNA", "BO", "CY", "DAN", "EVE"};
  for (std::size_t rank = 1; rank <= 5; ++rank) {
    table.score[rank] = static_cast<float>(120 - 20 * static_cast<int>(rank));
    table.name[rank] = names[rank - 1];
    table.hits[rank] = 10;
    table.shots[rank] = 20;
    table.stage[rank] = 1;
  }
  return high_score_text(table);
}

struct Rewinds {
  uint64_t back = 0, every = 0;  // every 0: none
  bool leave_out_random = false;
};

// What a run leaves behind.
struct Outcome {
  int status = -1;
  std::map<std::string, std::string> files;  // screenshots and VARKO.HI, by name
  std::vector<std::string> replays;          // the kept games, by content
  std::string recording;
  std::vector<SoundCall> sound;
  uint64_t rewinds = 0, polls_replayed = 0, frames_replayed = 0;
  std::array<uint32_t, 2> pilot_hits{};  // what the pads would shake for
};

Outcome play(const fs::path& script_path, const Rewinds& rewinds) {
  Folder folder;
  std::ofstream(folder.path / "VARKO.HI", std::ios::binary) << stored_scores();
  Script script = load_script(script_path.string());
  for (TimedEvent& event : script.events) {
    if (event.kind == TimedEvent::Kind::kScreenshot) event.path = (folder.path / event.path).string();
  }
  auto machine = std::make_unique<HeadlessMachine>();
  machine->platform.folders.user = folder.path.string();
  machine->platform.folders.data = VARKO_DATA_DIR;
  const float seed = script.seed ? *script.seed : 43200;
  machine->clock.set_seed(seed);
  ScriptRecorder recorder;
  recorder.start(seed, nullptr);
  GameRecorder games(folder.path.string(), machine->clock);
  games.start(seed, peek_high_scores(machine->game));
  machine->game.events = &games;
  machine->clock.set_key_observer([&](double previous, double now, uint8_t byte) {
    recorder.key(previous, now, byte);
    games.key(previous, now, byte);
  });
  bool screenshot_failed = false;
  schedule_script(machine->clock, script, machine->platform.screen, screenshot_failed);
  if (rewinds.every > 0) machine->clock.set_forced_rewinds(rewinds.back, rewinds.every);
  if (rewinds.leave_out_random) {
    machine->game.snapshots = std::make_unique<SnapshotRing>();
    machine->game.snapshots->leave_out_random(true);
  }

  Outcome outcome;
  outcome.status = run_program(machine->game);
  EXPECT_FALSE(screenshot_failed);
  outcome.recording = recorder.text();
  outcome.sound = machine->sound.calls;
  outcome.rewinds = machine->clock.rewinds_made();
  outcome.polls_replayed = machine->clock.polls_replayed();
  outcome.pilot_hits = {machine->platform.pilots.hits(1), machine->platform.pilots.hits(2)};
  if (machine->game.snapshots) outcome.frames_replayed = machine->game.snapshots->frames_replayed();
  for (const auto& entry : fs::directory_iterator(folder.path)) {
    if (entry.is_regular_file()) outcome.files[entry.path().filename().string()] = read_bytes(entry.path());
  }
  // Named by the wall clock: compared by what they hold.
  if (fs::exists(replays_folder(folder.path.string()))) {
    for (const auto& entry : fs::directory_iterator(replays_folder(folder.path.string())))
      outcome.replays.push_back(read_bytes(entry.path()));
    std::sort(outcome.replays.begin(), outcome.replays.end());
  }
  return outcome;
}

std::vector<fs::path> scripted_games() {
  std::vector<fs::path> scripts;
  for (const auto& entry : fs::directory_iterator(fs::path(VARKO_SOURCE_DIR) / "tests" / "scripts")) {
    if (entry.path().extension() == ".txt") scripts.push_back(entry.path());
  }
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

class EveryScriptedGame : public ::testing::TestWithParam<fs::path> {};

TEST_P(EveryScriptedGame, PlaysTheSameHoweverOftenItIsRewound) {
  const Outcome plain = play(GetParam(), {});
  ASSERT_EQ(plain.status, 0);
  ASSERT_GE(plain.files.size(), 3u);  // screenshots and the score file
  ASSERT_TRUE(plain.files.count("VARKO.HI"));
  EXPECT_FALSE(plain.recording.empty());
  EXPECT_EQ(plain.rewinds, 0u);

  // One poll back at every other poll; a few polls back, past the frames'
  // points into the flashes and waits before them; and most of the ring
  // back at a slower pace.
  for (const Rewinds rewinds : {Rewinds{1, 2}, Rewinds{5, 3}, Rewinds{24, 11}}) {
    SCOPED_TRACE("back " + std::to_string(rewinds.back) + " every " + std::to_string(rewinds.every));
    const Outcome rewound = play(GetParam(), rewinds);
    EXPECT_EQ(rewound.status, plain.status);
    EXPECT_GT(rewound.rewinds, 3u);
    EXPECT_GE(rewound.polls_replayed, rewound.rewinds);
    EXPECT_GT(rewound.frames_replayed, 0u);
    ASSERT_EQ(rewound.files.size(), plain.files.size());
    for (const auto& [name, bytes] : plain.files) EXPECT_TRUE(rewound.files.at(name) == bytes) << name << " differs";
    EXPECT_EQ(rewound.recording, plain.recording);
    EXPECT_EQ(rewound.replays, plain.replays);
    EXPECT_TRUE(rewound.sound == plain.sound) << "the sound calls differ";
    EXPECT_EQ(rewound.pilot_hits, plain.pilot_hits) << "a pad would shake again for a hit played again";
  }

  // The control: without the random state going back, the game differs.
  const Outcome broken = play(GetParam(), {5, 3, true});
  bool differs = broken.sound != plain.sound;
  for (const auto& [name, bytes] : plain.files)
    differs = differs || !broken.files.count(name) || broken.files.at(name) != bytes;
  EXPECT_TRUE(differs);
}

INSTANTIATE_TEST_SUITE_P(Scripts, EveryScriptedGame, ::testing::ValuesIn(scripted_games()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.stem().string();
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The snapshot on its own: a battle saved, played on, and put back is the
// battle as it was, screen, keys, generator and tables.
TEST(Snapshot, PutsBackWhatPlayingOnChanged) {
  testing::Rig rig;
  Game& game = rig.game;
  testing::fill_tuning(game.tuning);
  game.menu.game_mode = "ON";
  game.screen().set_mode(13);
  game.battle.stage = 4;
  game.keys().keyboard_install();
  rig.clock.tap(rig.clock.now(), scan::kEnter);  // answers the STAGE line
  stage_start(game);
  GameSnapshot saved;
  save_snapshot(game, saved);
  const auto pixels = game.screen().pixels();
  const uint32_t random_state = game.rng().state();
  const uint64_t changes = game.screen().change_count();
  const int16_t effect_sample = game.sound.effect_sample;
  rig.clock.press(rig.clock.now(), scan::kEnd);
  for (int k = 0; k < 30; ++k) run_frame(game);
  ASSERT_NE(game.screen().pixels(), pixels);
  ASSERT_NE(game.rng().state(), random_state);
  ASSERT_EQ(game.keys().key_held(scan::kEnd), 1);
  ASSERT_NE(game.sound.effect_sample, effect_sample);  // the gun was heard

  restore_snapshot(game, saved);
  EXPECT_EQ(game.screen().pixels(), pixels);
  EXPECT_EQ(game.rng().state(), random_state);
  EXPECT_EQ(game.keys().key_held(scan::kEnd), 0);
  EXPECT_EQ(game.sound.effect_sample, effect_sample);
  EXPECT_GT(game.screen().change_count(), changes);  // shown again, never "unchanged"
  GameSnapshot again;
  save_snapshot(game, again);
  EXPECT_EQ(again.battle.planes(1).x, saved.battle.planes(1).x);
  EXPECT_EQ(again.battle.gun_count, saved.battle.gun_count);
  EXPECT_GT(snapshot_bytes(game), sizeof(ScreenState));
}

// The ring: after a rewind to a slot the next save goes into the slot after
// it, so that the point rewound to is still there for a second late key.
TEST(SnapshotRing, TheSaveAfterARestoreKeepsThePointRestored) {
  testing::Rig rig;
  Game& game = rig.game;
  SnapshotRing ring;
  for (int32_t k = 0; k < 5; ++k) {
    game.battle.score = static_cast<float>(k);
    ring.save(game);
  }
  ring.restore(game, 2);
  EXPECT_EQ(game.battle.score, 2);
  game.battle.score = 100;
  ring.save(game);
  ring.restore(game, 2);
  EXPECT_EQ(game.battle.score, 2) << "the point rewound to was saved over";
  ring.restore(game, 3);
  EXPECT_EQ(game.battle.score, 100);
}

// The clock's side: a key stamped in time already played sends the game
// back to the newest point before it; the key observer hears each byte once,
// only when its poll is final, whatever was played and undone meanwhile.
TEST(RewindingClock, ALateKeyGoesBackToThePointBeforeItAndIsToldOnceFinal) {
  KeyboardState keys;
  keys.keyboard_install();
  VirtualClock clock;
  clock.set_keys(keys);
  clock.set_rollback(true);
  clock.set_confirmed(0.0);
  std::vector<std::pair<double, uint8_t>> told;
  clock.set_key_observer([&told](double, double now, uint8_t byte) { told.emplace_back(now, byte); });
  const auto poll = [&clock] { clock.elapse(0.1); };

  clock.save_point(0);  // at 0.0
  poll();
  clock.save_point(1);  // at 0.1
  poll();
  clock.save_point(2);  // at 0.2
  poll();               // now 0.3
  clock.add_stamped_event({0.15, TimedEvent::Kind::kKeyByte, scan::kUp, {}});
  EXPECT_EQ(keys.key_held(scan::kUp), 0);  // not yet: the game has to go back for it
  try {
    poll();
    FAIL() << "no rewind";
  } catch (const RewindRequested& rewind) {
    EXPECT_EQ(rewind.slot, 1u);  // saved at 0.1, before the key
  }
  clock.restore_point(1);
  EXPECT_DOUBLE_EQ(clock.now(), 0.1);
  EXPECT_TRUE(clock.rerunning());
  poll();  // 0.2: the key is in
  EXPECT_EQ(keys.key_held(scan::kUp), 1);
  EXPECT_TRUE(told.empty());  // 0.2 is not final yet
  clock.set_confirmed(0.25);
  poll();
  poll();  // 0.4: played for the first time
  EXPECT_FALSE(clock.rerunning());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_DOUBLE_EQ(told[0].first, 0.2);
  EXPECT_EQ(told[0].second, scan::kUp);
  EXPECT_EQ(clock.rewinds_made(), 1u);
  EXPECT_EQ(clock.polls_replayed(), 2u);

  // Older than every point kept: it acts late, at the next poll, and counts.
  clock.drop_points();
  clock.add_stamped_event({0.05, TimedEvent::Kind::kKeyByte, scan::kUp | 0x80, {}});
  poll();
  EXPECT_EQ(keys.key_held(scan::kUp), 0);
  EXPECT_EQ(clock.late_keys(), 1u);
}

// A confirmation that comes in a gate may make final at once both the poll
// about to be played and earlier ones played ahead: the observer still hears
// their bytes in the order they were played, or a recorder would write the
// earlier ones where the later one was, and its replay take them late.
TEST(RewindingClock, TheKeyObserverHearsTheBytesInTheOrderTheyWerePlayed) {
  KeyboardState keys;
  keys.keyboard_install();
  VirtualClock clock;
  clock.set_keys(keys);
  clock.set_rollback(true);
  clock.set_confirmed(0.0);
  std::vector<std::pair<double, uint8_t>> told;
  clock.set_key_observer([&told](double, double now, uint8_t byte) { told.emplace_back(now, byte); });
  clock.press(0.05, scan::kUp);
  clock.press(0.15, scan::kLeft);
  clock.save_point(0);
  clock.elapse(0.1);  // Up, played ahead of the other side's keys
  clock.set_clock_gate([&clock](double, double) { clock.set_confirmed(0.5); });
  clock.elapse(0.1);  // Left, final as soon as it is played
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], std::make_pair(0.1, static_cast<uint8_t>(scan::kUp)));
  EXPECT_DOUBLE_EQ(told[1].first, 0.2);
  EXPECT_EQ(told[1].second, scan::kLeft);
}

// Shots are final-time events: taken once, on the first final play of
// their poll; a poll a late key is about to undo is not final, even once
// the time is confirmed.
TEST(RewindingClock, AScreenshotIsTakenOnceOnFinalTime) {
  VirtualClock clock;
  clock.set_rollback(true);
  clock.set_confirmed(0.1);
  std::vector<std::string> shots;
  clock.set_screenshot_handler([&shots](const std::string& path) { shots.push_back(path); });
  clock.add_event({0.05, TimedEvent::Kind::kScreenshot, 0, "a.png"});
  clock.add_event({0.18, TimedEvent::Kind::kScreenshot, 0, "b.png"});
  clock.save_point(0);
  clock.elapse(0.1);  // a: final
  clock.save_point(1);
  clock.elapse(0.1);  // b: not yet final
  EXPECT_EQ(shots, std::vector<std::string>{"a.png"});
  // As a gate brings them: a key stamped at 0.15 and the confirmation past it.
  clock.add_stamped_event({0.15, TimedEvent::Kind::kKeyByte, scan::kUp, {}});
  clock.set_confirmed(0.2);
  EXPECT_THROW(clock.elapse(0.1), RewindRequested);
  clock.restore_point(1);
  clock.elapse(0.1);  // played again, and final now
  clock.elapse(0.1);
  clock.restore_point(0);                         // as after a rewind thrown by that poll
  for (int k = 0; k < 3; ++k) clock.elapse(0.1);  // both played again: neither is taken twice
  EXPECT_EQ(shots, (std::vector<std::string>{"a.png", "b.png"}));
}

// The kit while polls are played again: an effect the first play had stays
// unheard, one new to this play is heard while recent, and music switched
// off there is switched off once, when play is past it.
TEST(HeldBackSoundKit, HearsEachEffectOnceAndPutsTheMusicRightAfterwards) {
  struct StubClock : Clock {
    void elapse(double) override {}
    double now() const override { return at; }
    float time_of_day() override { return 0; }
    bool rerunning() const override { return again; }
    double at = 0;
    bool again = false;
  } clock;
  RecordingSoundKit kit;
  HeldBackSoundKit held(kit, clock);
  held.music_start();
  clock.at = 1.0;
  held.sample_play(4, 2, 8000, 64, 0);
  clock.again = true;
  held.sample_play(4, 2, 8000, 64, 0);  // the same effect, played again
  held.sample_play(5, 3, 8000, 64, 0);  // one the first play did not have
  clock.at = 0.5;
  held.sample_play(6, 3, 8000, 64, 0);  // new, but long past
  held.music_stop();
  held.sound_output_stop();
  EXPECT_TRUE(kit.named("music_stop").empty());
  clock.again = false;
  clock.at = 1.1;
  held.sample_play(7, 2, 8000, 64, 0);
  const auto effects = kit.named("sample_play");
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_EQ(effects[1].args[0], 5);
  EXPECT_EQ(kit.named("music_stop").size(), 1u);
  EXPECT_EQ(kit.named("sound_output_stop").size(), 1u);
  EXPECT_EQ(kit.calls.back().name, "sample_play");  // the music was put right first
}

// The program asked from outside to rewind (VARKO_FORCE_REWIND) plays a
// scripted duel to the same screenshots, and says it did rewind; a value
// that is not two whole numbers is refused before anything runs.
TEST(ForcedRewindsFromOutside, PlayTheSameAndRefuseWhatTheyCannotRead) {
  const auto run = [](const std::string& forced, const fs::path& where) {
    fs::create_directories(where);
    const fs::path script = fs::path(VARKO_SOURCE_DIR) / "tests" / "scripts" / "duel.txt";
    const std::string command = "cd '" + where.string() + "' && " +
                                (forced.empty() ? std::string() : "VARKO_FORCE_REWIND='" + forced + "' ") + "'" +
                                VARKO_BINARY + "' --data '" VARKO_DATA_DIR "' --headless --script '" + script.string() +
                                "' >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const auto shots = [](const fs::path& where) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.path().extension() == ".png") files[entry.path().filename().string()] = read_bytes(entry.path());
    }
    return files;
  };
  Folder folder;
  ASSERT_EQ(run("", folder.path / "plain"), 0) << read_bytes(folder.path / "plain" / "err.txt");
  const auto plain = shots(folder.path / "plain");
  ASSERT_EQ(plain.size(), 4u);
  ASSERT_EQ(run("5,3", folder.path / "rewound"), 0) << read_bytes(folder.path / "rewound" / "err.txt");
  EXPECT_TRUE(shots(folder.path / "rewound") == plain) << "the screenshots differ";
  const std::string told = read_bytes(folder.path / "rewound" / "err.txt");
  EXPECT_NE(told.find("forced rewinds (5 back at every 3 polls)"), std::string::npos) << told;
  EXPECT_EQ(told.find(": 0 made"), std::string::npos) << told;

  for (const std::string bad : {"5", "5,", ",3", "0,3", "5,0", "x,3", "5,3,1", "-1,3", "5;3", "1000000,3"}) {
    SCOPED_TRACE(bad);
    const fs::path where = folder.path / ("bad" + std::to_string(std::hash<std::string>{}(bad)));
    EXPECT_EQ(run(bad, where), 2);
    EXPECT_NE(read_bytes(where / "err.txt").find("VARKO_FORCE_REWIND takes BACK,EVERY"), std::string::npos);
    EXPECT_TRUE(shots(where).empty());
  }
}

}  // namespace
}  // namespace varko

// Seeking replays by running them again: every way of getting to a time
// shows what a straight run shows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backends/timeline/replay_player.h"
#include "backends/timeline/script_run.h"
#include "core/high_score_file.h"
#include "platform/pacing.h"
#include "tests/replay_fixture.h"
#include "tests/rig.h"

namespace varko {
namespace {

using namespace replay_test;

// What stands on the screen at time t of a straight run: the last step at
// or before it.
Picture shown_at(const Script& script, double t) {
  RecordingSoundKit sound;
  ReplayPlayer player(script, sound);
  Picture shown;
  player.on_step = [&] {
    if (player.now() > t + 1e-9) return player.quit();
    shown = picture_of(player.screen());
  };
  player.play();
  return shown;
}

TEST(ReplayPlayer, SeeksAndStepsShowWhatAStraightRunShows) {
  const Script script = parse_script_text(game_script(), "game");
  const double t1 = 2.0, t2 = 6.3, t3 = 9.7;
  // A seek takes a step within a ten-millionth of a second of its time as
  // at it; the straight run's screenshot, strictly at or after: taken that
  // much before, they meet. (The map's keys are the times as given.)
  constexpr double kSameTime = 1e-7;
  const auto straight = straight_run(script, {t1 - kSameTime, t2 - kSameTime, t3 - kSameTime});
  ASSERT_EQ(straight.size(), 3u);
  ASSERT_NE(straight.at(t1), straight.at(t2));

  RecordingSoundKit sound;
  ReplayPlayer player(script, sound);
  int at = 0;
  Picture remembered;
  std::vector<std::string> failures;
  player.on_step = [&] {
    const Picture now = picture_of(player.screen());
    const auto expect = [&](double t, const char* what) {
      if (now != straight.at(t)) failures.push_back(what);
    };
    switch (at++) {
      case 0: player.seek(t3); break;  // ahead: runs on
      case 1:
        expect(t3, "forward seek");
        player.seek(t1);  // back: runs again
        break;
      case 2:
        if (now != shown_at(script, t1)) failures.push_back("back seek");
        player.seek(t2);
        break;
      case 3:
        expect(t2, "forward seek after a back seek");
        remembered = now;
        player.step_forward();
        break;
      case 4: player.step_back(); break;
      case 5:
        if (now != remembered) failures.push_back("a step forward and one back");
        player.step_back();  // and once more, to a step before
        break;
      case 6:
        if (player.now() > t2) failures.push_back("two steps back are not before the first");
        if (now != shown_at(script, player.now())) failures.push_back("the picture two steps back");
        player.quit();
        break;
      default: player.quit();
    }
  };
  player.play();
  EXPECT_GE(at, 7);
  EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front()) << " of " << failures.size();
  EXPECT_EQ(player.runs(), 5) << "a back seek, a seek on past a keyframe and two steps back run the game again";
  EXPECT_GE(player.resumes(), 1) << "from a keyframe";
}

// A keyframe is kept at a battle frame's poll; a seek to exactly its time,
// and a step back onto exactly its step, show that step, not its neighbour.
TEST(ReplayPlayer, ASeekOrAStepBackOntoAKeyframesOwnStepShowsThatStep) {
  const Script script = parse_script_text(games_script(40), "games");
  RecordingSoundKit sound;
  ReplayPlayer player(script, sound);
  player.read_ahead();
  std::vector<double> keyframes;  // known once the player has read the recording through
  std::size_t next = 0;
  int phase = 0;  // 0 seek, 1 step on, 2 step back
  std::vector<std::string> failures;
  player.on_step = [&] {
    if (keyframes.empty()) {
      if (player.keyframes() < 6) return player.quit();
      keyframes = {player.keyframe_time(2), player.keyframe_time(5), player.keyframe_time(3)};
    }
    if (next > 0) {
      const double t = keyframes[next - 1];
      const std::string what = "keyframe at " + std::to_string(t);
      if (phase == 0 || phase == 2) {
        const char* how = phase == 0 ? ": seek" : ": step back";
        if (player.now() != t) failures.push_back(what + how + ", time " + std::to_string(player.now()));
        if (picture_of(player.screen()) != shown_at(script, t)) failures.push_back(what + how + ", picture");
      }
      if (phase < 2) {
        ++phase;
        return phase == 1 ? player.step_forward() : player.step_back();
      }
    }
    if (next == keyframes.size()) return player.quit();
    phase = 0;
    player.seek(keyframes[next++]);
  };
  player.play();
  ASSERT_EQ(keyframes.size(), 3u) << "too few keyframes: " << player.keyframes();
  EXPECT_EQ(next, keyframes.size());
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

TEST(ReplayPlayer, ASeekOnAndTheSameSeekBackLandWhereTheyBegan) {
  const Script script = parse_script_text(game_script(), "game");
  struct Case {
    const char* what;
    double first, second;
  };
  // In the battle, whose frames fall between the seeks' times.
  for (const Case& c :
       {Case{"on, then back", 5, -5}, Case{"back, then on", -5, 5}, Case{"far on, far back", 2.3, -2.3}}) {
    RecordingSoundKit sound;
    ReplayPlayer player(script, sound);
    int at = 0;
    double began = 0, landed = -1;
    Picture before, after;
    player.on_step = [&] {
      if (at == 0 && player.now() < 8.01) return;
      switch (at++) {
        case 0:
          began = player.now();
          before = picture_of(player.screen());
          player.seek(began + c.first);
          break;
        case 1: player.seek(player.now() + c.second); break;
        default:
          landed = player.now();
          after = picture_of(player.screen());
          player.quit();
      }
    };
    player.play();
    EXPECT_DOUBLE_EQ(landed, began) << c.what;
    EXPECT_TRUE(after == before) << c.what;
  }
}

// What the kit was left doing, from the calls it heard.
struct KitCondition {
  bool output = false, music = false;
  long level = 64;
  bool operator==(const KitCondition&) const = default;
};

KitCondition kit_condition(const RecordingSoundKit& kit) {
  KitCondition condition;
  for (const SoundCall& call : kit.calls) {
    if (call.name == "sound_output_start") condition.output = true;
    if (call.name == "sound_output_stop") condition.output = false;
    if (call.name == "music_start") condition.music = true;
    if (call.name == "music_stop") condition.music = false;
    if (call.name == "music_control" && !call.args.empty()) condition.level = call.args[0];
  }
  return condition;
}

// Where a seek lands, as a straight run shows it there.
struct Landing {
  double time = -1;
  Picture picture;
  std::optional<double> music;
  KitCondition kit;
};

struct Want {
  bool on;  // the first step at or after the target; else the last at or before it
  double target;
};

// What a straight run shows for each want (the first step for a target
// before it): one run finds the steps' times, a second takes the pictures.
std::vector<Landing> straight_landings(const Script& script, const std::vector<Want>& wants) {
  std::vector<double> times;
  std::vector<std::size_t> index(wants.size(), 0);
  for (const bool take : {false, true}) {
    RecordingSoundKit sound;
    ReplayPlayer player(script, sound);
    player.keep_keyframes(false);
    std::vector<Landing> straight(wants.size());
    std::size_t n = 0;
    player.on_step = [&] {
      if (!take) return times.push_back(player.now());
      for (std::size_t k = 0; k < wants.size(); ++k)
        if (index[k] == n)
          straight[k] = {player.now(), picture_of(player.screen()), player.music_time(), kit_condition(sound)};
      ++n;
    };
    player.play();
    EXPECT_EQ(player.runs(), 1);
    if (take) return straight;
    for (std::size_t k = 0; k < wants.size(); ++k) {
      const double t = wants[k].target;
      if (wants[k].on) {
        index[k] = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t - 1e-7) - times.begin());
      } else {
        const auto after = std::upper_bound(times.begin(), times.end(), t + 1e-7);
        index[k] = after == times.begin() ? 0 : static_cast<std::size_t>(after - times.begin()) - 1;
      }
    }
  }
  return {};
}

// Seeks in every direction and length, over several games, into battles,
// titles and menus: each lands on the step a straight run shows at its time
// (on: the first at or after it; back: the last at or before it), with the
// same picture, and the music where the straight run has it; a step back
// from there shows the straight run's step half a refresh before.
TEST(ReplayPlayer, EverySeekShowsWhatAStraightRunShowsThere) {
  const Script script = parse_script_text(games_script(150), "games");
  const double end = script.end_time;
  // From the first step: on far, back far, short ones both ways, to the last
  // second, to the start, into the screens between two games.
  const std::vector<double> targets = {end - 1, 3.0,  40.0, 38.5, 38.0, 70.2,      12.0,     140.0, 100.0,  100.1,
                                       99.9,    60.0, 6.0,  0.0,  130,  end - 0.5, end - 30, 2.0,   end - 1};
  std::vector<Want> wants;
  double at = 0;
  for (double t : targets) {
    wants.push_back({t >= at, t});
    at = t;
  }
  const std::vector<Landing> straight = straight_landings(script, wants);
  std::vector<Want> back_wants;
  back_wants.reserve(straight.size());
  for (const Landing& landing : straight) back_wants.push_back({false, landing.time - pacing::kDisplayFrame / 2});
  const std::vector<Landing> stepped = straight_landings(script, back_wants);

  for (const bool read_ahead : {false, true}) {
    RecordingSoundKit sound;
    ReplayPlayer player(script, sound);
    if (read_ahead) player.read_ahead();
    std::size_t next = 0;
    bool stepping = false;
    std::vector<std::string> failures;
    player.on_step = [&] {
      if (next > 0) {
        const Landing& want = stepping ? stepped[next - 1] : straight[next - 1];
        const std::string what = std::string(read_ahead ? "read ahead, " : "") +
                                 (stepping ? "a step back after " : "") + "seek " + std::to_string(next) + " to " +
                                 std::to_string(wants[next - 1].target);
        if (player.now() != want.time) failures.push_back(what + ": time " + std::to_string(player.now()));
        if (picture_of(player.screen()) != want.picture) failures.push_back(what + ": picture");
        if (player.music_time().has_value() != want.music.has_value() ||
            (want.music && std::abs(*player.music_time() - *want.music) > 1e-6))
          failures.push_back(what + ": music");
        if (kit_condition(sound) != want.kit) failures.push_back(what + ": the kit's state");
        stepping = !stepping;
        if (stepping) return player.step_back();
      }
      if (next == wants.size()) return player.quit();
      player.seek(wants[next++].target);
    };
    player.play();
    EXPECT_EQ(next, wants.size());
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GT(player.keyframes(), 20u);
    EXPECT_GT(player.resumes(), 10) << "most seeks begin at a keyframe";
  }
}

TEST(ReplayPlayer, TheRecordingsWayOutHoldsAtTheLastStepShownWhenAsked) {
  // Left by Esc in the battle: the game quits at the recorded key.
  const Script script = parse_script_text(game_script() + "tap esc\nwait 2000\n", "game");
  for (const bool hold : {false, true}) {
    RecordingSoundKit sound;
    ReplayPlayer player(script, sound);
    int ends = 0;
    double last = -1, held = -1;
    Picture last_picture, held_picture;
    player.on_end = [&] {
      ++ends;
      return hold;
    };
    player.on_step = [&] {
      if (ends == 0) {
        last = player.now();
        last_picture = picture_of(player.screen());
        return;
      }
      held = player.now();
      held_picture = picture_of(player.screen());
      player.quit();
    };
    player.play();
    EXPECT_EQ(ends, 1) << hold;
    EXPECT_LT(last, script.end_time - 1) << "the recorded Esc ended the game, not the script's end";
    if (hold) {
      EXPECT_DOUBLE_EQ(held, last);
      EXPECT_TRUE(held_picture == last_picture);
      EXPECT_EQ(player.runs(), 2);
    } else {
      EXPECT_EQ(held, -1) << "left alone, the play ends";
      EXPECT_EQ(player.runs(), 1);
    }
  }
}

TEST(ReplayPlayer, ViewerStopsBeginAtTheMarkedStart) {
  Script script = parse_script_text(game_script() + "start 4500\n", "game");
  RecordingSoundKit sound;
  ReplayPlayer player(script, sound);
  double first = -1;
  player.on_step = [&] {
    first = player.now();
    player.quit();
  };
  player.play();
  EXPECT_GE(first, 4.5 - 1e-6);
  EXPECT_LT(first, 4.5 + 0.1);
}

}  // namespace
}  // namespace varko

namespace varko {
namespace {

TEST(ScoreLines, EveryTableReadsBackAsItWas) {
  HighScoreTable table;
  const char* names[] = {"KIM", "", "TWO WORDS", "#HASH", "100%", "TAB\tCR\r", "\xC3\xA9t\xC3\xA9", "A,B", "X", "Z"};
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    table.name[rank] = names[rank - 1];
    table.score[rank] = 1000.0f - static_cast<float>(rank) * 37.5f;
    table.hits[rank] = static_cast<float>(rank);
    table.shots[rank] = rank == 3 ? -2.0f : 0.1f * static_cast<float>(rank);
    table.stage[rank] = rank == 5 ? std::numeric_limits<float>::infinity() : 3.0f;
  }
  const Script script = parse_script_text(score_lines(table) + "wait 10\n", "table");
  ASSERT_TRUE(script.scores);
  EXPECT_EQ(*script.scores, table);

  const char* bad[] = {"score 0 1 1 1 1",     "score 11 1 1 1 1",    "score 1 1 1 1",    "score 1 x 1 1 1",
                       "score 1 1 1 1 1 A B", "score 1 1 1 1 1 A%4", "score 1 1 1 1 nan"};
  for (const char* line : bad) EXPECT_THROW(parse_script_text(line, "bad"), ScriptError) << line;
}

// A NUL is a byte of a name like any other: the run's table holds it and
// every entry after it.
TEST(ScoreLines, ANulInANameKeepsTheWholeTable) {
  const Script script = parse_script_text("score 1 500 1 2 3 K%00M\nscore 2 400 4 5 6 ACE\nwait 10\n", "table");
  testing::Rig rig;
  use_script_scores(rig.game, script);
  load_high_scores(rig.game);
  EXPECT_EQ(rig.game.high_scores.name[1], std::string("K\0M", 3));
  EXPECT_EQ(rig.game.high_scores.stage[1], 3);
  EXPECT_EQ(rig.game.high_scores.name[2], "ACE");
  EXPECT_EQ(rig.game.high_scores.score[2], 400);
  EXPECT_EQ(rig.game.high_scores.stage[2], 6);
}

}  // namespace
}  // namespace varko

/*
 * Checks what trap_step does with an error raised inside a step: run the step again, repair the
 * score file, give up, or let the exception out. The fixture supplies an armed trap on a headless
 * game. Each test passes a lambda that fails in a chosen way and counts its runs, which tells a
 * retry from a repair.
 */
#include "core/error_trap.h"

#include <gtest/gtest.h>

#include <string>

#include "core/control.h"
#include "core/high_score_file.h"
#include "platform/run_error.h"
#include "tests/rig.h"
#include "tests/shell_fixture.h"

namespace varko {
namespace {

class ErrorTrap : public testing::InTempFolder {
 protected:
  ErrorTrap() {
    game.counters.trap_armed = true;
    game.counters.sound_kit_loaded = true;
  }
  testing::Rig rig;
  // Bound to the rig's game, so it must stay declared after `rig`.
  Game& game = rig.game;
};

TEST_F(ErrorTrap, RunsTheFailedStepAgainWithTheCountersReset) {
  int runs = 0;
  // Starts at -1 so that the zeros expected below can only come from the second run.
  float index_at_retry = -1, decision_at_retry = -1;
  trap_step(game, "a failing step", [&] {
    ++runs;
    if (runs == 1) {
      game.counters.loop_index = 7;
      game.counters.decision = 0.5f;
      raise_error(kSubscriptOutOfRange);
    }
    index_at_retry = game.counters.loop_index;
    decision_at_retry = game.counters.decision;
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(index_at_retry, 0);
  EXPECT_EQ(decision_at_retry, 0);
}

TEST_F(ErrorTrap, GivesUpAfterItsTriesThroughTheCleanShutdown) {
  int runs = 0;
  // Installed first, so that finding it gone at the end proves the shutdown removed it.
  game.keys().keyboard_install();
  ::testing::internal::CaptureStderr();
  try {
    trap_step(game, "the menu", [&] {
      ++runs;
      raise_error(kSubscriptOutOfRange);
    });
    ADD_FAILURE() << "the trap came back";
  } catch (const QuitProgram& quit) {
    EXPECT_EQ(quit.status, 1);
  }
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, kMaxStepTries);
  EXPECT_NE(said.find("giving up"), std::string::npos) << said;
  EXPECT_NE(said.find("Subscript out of range (error 9)"), std::string::npos) << said;
  EXPECT_NE(said.find("the menu"), std::string::npos) << said;
  EXPECT_FALSE(game.keys().installed());
  EXPECT_EQ(rig.sound.named("sound_driver_free").size(), 1u);
}

TEST_F(ErrorTrap, BeforeItIsArmedTheErrorGoesOn) {
  game.counters.trap_armed = false;
  int runs = 0;
  const auto step = [&] {
    ++runs;
    raise_error(kOverflow);
  };
  EXPECT_THROW(trap_step(game, "a failing step", step), RunError);
  EXPECT_EQ(runs, 1);
}

TEST_F(ErrorTrap, OnlyTheMarkerTellsAFailedLoad) {
  // Any error while the marker is set means the repair, whatever its kind...
  int runs = 0;
  trap_step(game, "reading VARKO.HI", [&] {
    ++runs;
    game.counters.file_marker = "OPENVARKO";
    raise_error(kDivisionByZero);
  });
  EXPECT_EQ(runs, 1);  // the reading resumed, not the step
  // Ten empty entries, each an empty name and four numbers stored as " 0 ", all ended by CR LF: 10
  // * (2 + 4 * 5) = 220.
  EXPECT_EQ(testing::file_bytes("VARKO.HI").size(), 220u);
  EXPECT_EQ(game.counters.file_marker, "");

  // ...and a file error without it is retried like any other.
  testing::put_file("VARKO.HI", "spoilt");
  runs = 0;
  // Relies on the marker having been cleared above; the untouched bytes show that no repair ran,
  // though the error names the score file.
  trap_step(game, "a failing step", [&] {
    if (++runs == 1) raise_error(kFileNotFound, "VARKO.HI");
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(testing::file_bytes("VARKO.HI"), "spoilt");
}

TEST_F(ErrorTrap, ControlExceptionsPassThrough) {
  EXPECT_THROW(trap_step(game, "a step", [] { throw BackToTitle(); }), BackToTitle);
  EXPECT_THROW(trap_step(game, "a step", [] { throw QuitRequested(); }), QuitRequested);
  // Neither exception may set off the shutdown that giving up goes through.
  EXPECT_FALSE(game.counters.shutdown_done);
}

}  // namespace
}  // namespace varko

// The two drawing shortcuts, the table of small rings and the traces of
// macro texts, draw exactly what the plain ways draw: every case runs on a
// screen with them and on one without, and the screens, pens and macro
// states must match byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "battle/stage.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/run_error.h"
#include "platform/screen.h"
#include "tests/battle_rig.h"

namespace varko {
namespace {

const std::string kOutline =
    "NM+2,+11 M -2,+11 M -2,0 M +0,+6 M -7,-3 M +0,+3 M +10,+9 M+1,+0 M+10,-9 M-0,-3 M-7,+3 M +0,-6 M -2,0";

std::string shape(int heading, int colour) {
  return "S3TA" + std::to_string(360 - heading) + "C0 U17C" + std::to_string(colour) + kOutline;
}

// A screen with the shortcuts and one without, side by side; both start from
// the same busy picture, so that a missing or extra pixel shows.
struct Pair {
  Pair() : fast(std::make_unique<Screen>()), plain(std::make_unique<Screen>()) {
    for (Screen* s : {fast.get(), plain.get()}) {
      s->set_mode(13);
      for (int y = 0; y < kScreenHeight; y += 3) s->draw_line(0, static_cast<float>(y), 319, 199 - y, 20 + y % 7);
    }
    plain->set_shortcuts(false, false);
  }

  // Runs the call on both; the error it raised, if any (0 for none).
  template <typename Call>
  int both(Call call) {
    const int fast_error = error_of([&] { call(*fast); });
    const int plain_error = error_of([&] { call(*plain); });
    EXPECT_EQ(fast_error, plain_error);
    return fast_error;
  }

  template <typename Call>
  static int error_of(Call call) {
    try {
      call();
    } catch (const RunError& e) {
      return e.code();
    }
    return 0;
  }

  ::testing::AssertionResult same() const {
    if (fast->pixels() != plain->pixels()) {
      for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
          if (fast->pixel(x, y) != plain->pixel(x, y))
            return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << int{fast->pixel(x, y)}
                                                 << " against " << int{plain->pixel(x, y)};
    }
    if (!(fast->pen() == plain->pen()))
      return ::testing::AssertionFailure()
             << "pen " << fast->pen().x << "," << fast->pen().y << " (" << int{fast->pen().fx} << ","
             << int{fast->pen().fy} << ") against " << plain->pen().x << "," << plain->pen().y << " ("
             << int{plain->pen().fx} << "," << int{plain->pen().fy} << ")";
    const MacroState &a = fast->macro_state(), &b = plain->macro_state();
    if (a.scale != b.scale || a.angle_on != b.angle_on || a.angle != b.angle || a.a != b.a || a.b != b.b ||
        a.c != b.c || a.colour != b.colour || a.blind != b.blind || a.no_update != b.no_update)
      return ::testing::AssertionFailure() << "macro state differs";
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<Screen> fast, plain;
};

struct RingCase {
  const char* where;
  float x, y;
};

// Every radius the game draws (shots 1, explosions up to 20, blasts up to
// 79) and a little past, around the table's last radius, at points that put
// the ring wholly on the screen, against each edge, across a corner and
// wholly off it, with centres and radii that round both ways.
TEST(ShapeShortcuts, RingsMatchTheRuleRowByRow) {
  const std::vector<RingCase> cases = {
      {"middle", 160, 100},        {"halves round to even", 100.5f, 60.5f},
      {"left edge", 0, 100},       {"right edge", 319, 100},
      {"top edge", 160, 0},        {"bottom edge", 160, 199},
      {"corner", 2, 197},          {"just inside", 64, 53},
      {"off to the left", -3, 50}, {"off below", 200, 260},
      {"far off", -1e7f, 1e7f},    {"wholly inside at radius 1", 1, 1},
  };
  Pair pair;
  for (const RingCase& c : cases) {
    for (int r = 0; r <= 90; ++r) {
      for (const float radius : {static_cast<float>(r), r + 0.5f}) {
        pair.both([&](Screen& s) { s.draw_circle(c.x, c.y, radius, 1 + r % 200); });
        ASSERT_TRUE(pair.same()) << c.where << ", radius " << radius;
        pair.both([&](Screen& s) { s.draw_circle(c.x, c.y, radius, 0); });
        ASSERT_TRUE(pair.same()) << c.where << ", radius " << radius << " erased";
      }
    }
  }
  // Faults stay faults either way.
  EXPECT_EQ(pair.both([](Screen& s) { s.draw_circle(10, 10, -1, 4); }), kIllegalFunctionCall);
  EXPECT_EQ(pair.both([](Screen& s) { s.draw_circle(10, 10, 1, 256); }), kIllegalFunctionCall);
  EXPECT_EQ(pair.both([](Screen& s) { s.draw_circle(10, 10, 1, -1); }), kIllegalFunctionCall);
  EXPECT_TRUE(pair.same());
}

// Each plane text drawn twice in a row, the second time from its trace,
// at every heading, erased and in colour, wholly on the screen and cut by
// each edge.
TEST(ShapeShortcuts, PlanesFromTracesMatchPlanesReadAnew) {
  struct Place {
    int x, y;
  };
  const std::vector<Place> places = {{160, 100}, {10, 10}, {310, 190}, {2, 100}, {160, 197}, {-3, 50}, {330, -8}};
  Pair pair;
  for (const Place& p : places) {
    const std::string move = "bm" + std::to_string(p.x) + "," + std::to_string(p.y);
    for (int heading = 0; heading <= 360; ++heading) {
      for (const int colour : {0, 15, 33 + heading % 50}) {
        for (int time = 0; time < 2; ++time) {
          pair.both([&](Screen& s) {
            s.draw_macro(move);
            s.draw_macro(shape(heading, colour));
          });
          ASSERT_TRUE(pair.same()) << "at " << p.x << "," << p.y << " heading " << heading << " colour " << colour;
        }
      }
    }
  }
}

// Texts that lean on what came before them, or that leave the pen with other
// fractions, drawn in an order that offers a trace where it would be wrong.
TEST(ShapeShortcuts, TracesStandOnlyForWhatTheyRecorded) {
  // clang-format off
  const std::vector<std::string> texts = {
      "bm100,100", "S3TA45C7U10R4",          // sets everything: traced
      "bm150,80", "S3TA45C7U10R4",           // replayed from another place
      "U10R10",                              // scale, turn and colour from before
      "TA90", "U10R10",                      // the same text, another turn
      "S2", "U10R10", "C9", "U10R10",
      // Only the turn, the colour or the scale from before, each time from
      // the same fractions.
      "TA45", "bm90,90", "S3C7U10", "TA90", "bm90,90", "S3C7U10",
      "C7", "bm90,90", "S3TA0U10", "C9", "bm90,90", "S3TA0U10",
      "S2", "bm90,90", "TA0C7U10", "S4", "bm90,90", "TA0C7U10",
      "S3TA33U5",                            // turned: the fractions no longer a half
      "S3TA33U5",                            // the same text from those fractions
      "bm40,40", "S3TA33U5",                 // and again from a half
      "S3TA10C3BU5NR4", "S3TA10C3BU5NR4",    // prefixes
      "BM+5,+5", "S3TA10C3BU5NR4",
      "S3TA0C4M+3,+4", "bm20,20", "S3TA0C4M+3,+4",  // relative M
      "S3TA0C5M30,30U5", "bm60,60", "S3TA0C5M30,30U5",  // an absolute move inside
      "C12", "S1", "TA-90",                  // no move at all
  };
  // clang-format on
  Pair pair;
  for (const std::string& text : texts) {
    pair.both([&](Screen& s) { s.draw_macro(text); });
    ASSERT_TRUE(pair.same()) << text;
  }
}

// A text that fails part way keeps what it drew and raises its error each
// time; it is never kept as a trace that would draw without the error.
TEST(ShapeShortcuts, AFailingTextIsNeverTraced) {
  const std::vector<std::string> failing = {
      "S3TA90C5U10R5X",        // unknown command after two lines
      "S3TA90C5U10R5B",        // ends on a prefix
      "S3TA90C5U10R5S0",       // scale out of range
      "S3TA90C5U10R5TA400",    // turn out of range
      "S3TA90C5U10R5M3",       // M without a comma
      "S3TA90C5U10R5U123456",  // a fifth digit before the end
  };
  Pair pair;
  for (const std::string& text : failing) {
    for (int time = 0; time < 3; ++time) {
      EXPECT_EQ(pair.both([&](Screen& s) {
        s.draw_macro("bm100,100");
        s.draw_macro(text);
      }),
                kIllegalFunctionCall)
          << text << " time " << time;
      ASSERT_TRUE(pair.same()) << text << " time " << time;
    }
  }
}

// Whole battles: the same stage, seed and keys with the shortcuts and
// without, frame by frame, at the first stage and at a crowded one.
TEST(ShapeShortcuts, BattleFramesMatchWithAndWithout) {
  for (const int stage : {1, 7}) {
    testing::BattleRig with, without;
    without.game.screen().set_shortcuts(false, false);
    for (testing::BattleRig* rig : {&with, &without}) {
      rig->game.menu.guns_setting = 19;
      rig->start_stage(stage);
      rig->game.battle.player.life = 30000;
      rig->press(scan::kEnd);  // the gun fires all the while
      rig->press(scan::kLeft);
    }
    // A cleared stage waits for a key that never comes: the guard time
    // ends both runs there, at the same frame.
    for (int frame = 0; frame < 400; ++frame) {
      int ended = 0;
      for (testing::BattleRig* rig : {&with, &without}) {
        if (frame == 150) rig->release(scan::kLeft);
        try {
          run_frame(rig->game);
        } catch (const QuitRequested&) {
          ++ended;
        }
        rig->sound.calls.clear();
      }
      ASSERT_EQ(with.game.screen().pixels(), without.game.screen().pixels()) << "stage " << stage << " frame " << frame;
      ASSERT_EQ(with.game.screen().pen(), without.game.screen().pen());
      ASSERT_NE(ended, 1);
      if (ended == 2) break;
    }
  }
}

}  // namespace
}  // namespace varko

// The players' own keys, the name entry's letters, the pads and the key test,
// each as a table of what goes in and which scan bytes come out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backends/window/key_bindings.h"
#include "backends/window/key_router.h"
#include "backends/window/key_test.h"
#include "backends/window/pad_mapping.h"

namespace varko {
namespace {

std::size_t action(const char* section, const char* name) { return *find_action(section, name); }

std::vector<SDL_Scancode> keys_of(const KeyLayout& layout, const char* section, const char* name) {
  return layout.keys(action(section, name));
}

TEST(KeyLayoutFile, LinesBecomeBindings) {
  struct Case {
    const char* text;
    const char* section;
    const char* name;
    std::vector<SDL_Scancode> keys;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      // Nothing said: today's keys.
      {"", "pilot1", "thrust", {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8}, {}},
      {"", "pilot2", "fire", {SDL_SCANCODE_TAB}, {}},
      {"[pilot1]\nfire = Space\n", "pilot1", "fire", {SDL_SCANCODE_SPACE}, {}},
      // Names in any case, several keys, blanks about them, a comment.
      {"; mine\n[PILOT2]\n  Thrust = i , keypad 8\n", "pilot2", "thrust", {SDL_SCANCODE_I, SDL_SCANCODE_KP_8}, {}},
      {"[pilot2]\nthrust = Keypad 8\n", "pilot1", "thrust", {SDL_SCANCODE_UP}, {}},
      // A key named twice on one line is told; it binds once.
      {"[pilot1]\nthrust = Up, Keypad 8, Up\n",
       "pilot1",
       "thrust",
       {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8},
       {"t:2: Up is named twice in one line"}},
      // A bad name is told; the good names on its line still bind.
      {"[pilot1]\nleft = Lft, J\n", "pilot1", "left", {SDL_SCANCODE_J}, {"t:2: no key named 'Lft'"}},
      // Only bad names: the action keeps its keys.
      {"[pilot1]\nleft = Lft\n", "pilot1", "left", {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4}, {"t:2: no key named 'Lft'"}},
      // Unknown actions and sections, lines inih cannot read, and the rest
      // of the file still read.
      // An unknown section is told once, at its heading.
      {"[pilot1]\nloop = L\nthis is no setting\n[pilot3]\nfire = F\nleft = G\n[menu]\nquit = F10\n",
       "menu",
       "quit",
       {SDL_SCANCODE_F10},
       {"t:2: no action 'loop' in [pilot1]", "t:3: not a setting: 'this is no setting'", "t:4: no section [pilot3]"}},
      // One key for two actions: the later line is refused.
      {"[pilot1]\nfire = Space\n[pilot2]\nfire = Space, Q\n",
       "pilot2",
       "fire",
       {SDL_SCANCODE_Q},
       {"t:4: Space is already fire of [pilot1]; not bound to fire of [pilot2]"}},
      // The messages come in the file's order, whichever pass found them.
      {"[pilot1]\nfire = Space\n[pilot2]\nfire = Space, Q\nloop = L\n",
       "pilot2",
       "fire",
       {SDL_SCANCODE_Q},
       {"t:4: Space is already fire of [pilot1]", "t:5: no action 'loop' in [pilot2]"}},
      // Every key of a line refused: the action keeps today's keys.
      {"[pilot1]\nfire = Space\n[pilot2]\nfire = Space\n",
       "pilot2",
       "fire",
       {SDL_SCANCODE_TAB},
       {"t:4: Space is already fire of [pilot1]"}},
      // The file's key wins over a default one: Space leaves [menu] next.
      {"[pilot1]\nfire = Space\n", "menu", "next", {}, {}},
      // An empty list leaves the action without a key.
      {"[menu]\nsound =\n", "menu", "sound", {}, {}},
  };
  for (const Case& c : cases) {
    const LayoutReading reading = read_layout_text(c.text, "t");
    EXPECT_EQ(keys_of(reading.layout, c.section, c.name), c.keys) << c.text;
    ASSERT_EQ(reading.problems.size(), c.problems.size())
        << c.text << (reading.problems.empty() ? "" : reading.problems[0]);
    for (std::size_t k = 0; k < c.problems.size(); ++k)
      EXPECT_EQ(reading.problems[k].rfind(c.problems[k], 0), 0u) << reading.problems[k];
  }
}

TEST(KeyLayoutFile, DeadZone) {
  struct Case {
    const char* value;
    int dead_zone;
    bool problem;
  };
  const Case cases[] = {{"25", 25, false}, {"0", 0, false},   {"90%", 90, false}, {"91", 30, true},
                        {"-5", 30, true},  {"ten", 30, true}, {"", 30, true}};
  for (const Case& c : cases) {
    const LayoutReading reading = read_layout_text(std::string("[pads]\ndead_zone = ") + c.value + "\n", "t");
    EXPECT_EQ(reading.layout.dead_zone, c.dead_zone) << c.value;
    EXPECT_EQ(!reading.problems.empty(), c.problem) << c.value;
  }
}

TEST(KeyLayoutFile, PrintedLayoutReadsBackTheSame) {
  const LayoutReading mine = read_layout_text(
      "[pilot1]\nfire = Space, Right Ctrl\nthrust = Keypad 8\n[pilot2]\nleft = Q\n[pads]\ndead_zone = 12\n", "t");
  ASSERT_TRUE(mine.problems.empty()) << mine.problems[0];
  const std::string text = layout_text(mine.layout);
  const LayoutReading again = read_layout_text(text, "printed");
  EXPECT_TRUE(again.problems.empty()) << text;
  for (std::size_t a = 0; a < kActionCount; ++a) EXPECT_EQ(again.layout.keys(a), mine.layout.keys(a)) << a;
  EXPECT_EQ(again.layout.dead_zone, 12);
  EXPECT_NE(text.find("fire = Space, Right Ctrl\n"), std::string::npos) << text;
}

TEST(KeyLayoutFile, FoundInTheConfigurationFolder) {
  std::string pattern = ::testing::TempDir() + "/controls_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string home = pattern;
  std::filesystem::create_directories(home + "/xdg/varko");
  std::ofstream(home + "/xdg/varko/varko.ini") << "[pilot1]\nfire = Space\n";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/xdg").c_str(), 1);
  EXPECT_EQ(config_folder(), home + "/xdg/varko");
  KeyLayout layout;
  ASSERT_TRUE(load_layout("", layout));
  EXPECT_EQ(keys_of(layout, "pilot1", "fire"), std::vector<SDL_Scancode>{SDL_SCANCODE_SPACE});
  // A relative XDG_CONFIG_HOME is no folder of anyone's.
  setenv("XDG_CONFIG_HOME", "xdg", 1);
  EXPECT_EQ(config_folder(), home + "/.config/varko");
  KeyLayout plain;
  ASSERT_TRUE(load_layout("", plain));  // no file there: today's keys
  EXPECT_EQ(keys_of(plain, "pilot1", "fire"), (std::vector<SDL_Scancode>{SDL_SCANCODE_END, SDL_SCANCODE_KP_1}));
  EXPECT_FALSE(load_layout(home + "/none.ini", plain));  // a file asked for must be there
  std::filesystem::remove_all(home);
}

struct Bytes {
  std::vector<int> seen;
  KeyRouter router{[this](uint8_t b) { seen.push_back(b); }};
  std::vector<int> take() { return std::exchange(seen, {}); }
};

TEST(KeyRouting, KeysAndLettersBecomeScanCodes) {
  const LayoutReading mine = read_layout_text("[pilot1]\nfire = Space\nthrust = W\n[pilot2]\nthrust = I\n", "t");
  ASSERT_TRUE(mine.problems.empty());
  struct Case {
    const char* what;
    bool custom;  // the layout above, else today's
    SDL_Scancode key;
    SDL_Keycode sym;
    bool letters;
    std::vector<int> down, up;
  };
  const Case cases[] = {
      {"arrow, today's keys", false, SDL_SCANCODE_UP, SDLK_UP, false, {72}, {0xC8}},
      {"a key of no action keeps its bytes", false, SDL_SCANCODE_F1, SDLK_F1, false, {0x3B}, {0xBB}},
      {"prefixed key of no action", false, SDL_SCANCODE_HOME, SDLK_HOME, false, {0xE0, 0x47}, {0xE0, 0xC7}},
      {"fire moved to Space", true, SDL_SCANCODE_SPACE, SDLK_SPACE, false, {79}, {0xCF}},
      {"End no longer fires", true, SDL_SCANCODE_END, SDLK_END, false, {}, {}},
      {"W thrusts for pilot 1", true, SDL_SCANCODE_W, SDLK_w, false, {72}, {0xC8}},
      {"I thrusts for pilot 2", true, SDL_SCANCODE_I, SDLK_i, false, {17}, {0x91}},
      // AZERTY: the key where QWERTY has Q shows A.
      {"AZERTY A in flight is Q's place", false, SDL_SCANCODE_Q, SDLK_a, false, {16}, {0x90}},
      {"AZERTY A in the name entry", false, SDL_SCANCODE_Q, SDLK_a, true, {30}, {0x9E}},
      {"AZERTY M in the name entry", false, SDL_SCANCODE_SEMICOLON, SDLK_m, true, {50}, {0xB2}},
      {"AZERTY comma on M's place types nothing", false, SDL_SCANCODE_M, SDLK_COMMA, true, {}, {}},
      {"QWERTZ Z in the name entry", false, SDL_SCANCODE_Y, SDLK_z, true, {44}, {0xAC}},
      {"a rebound letter key types its own letter", true, SDL_SCANCODE_W, SDLK_w, true, {17}, {0x91}},
      {"Enter ends the name entry", false, SDL_SCANCODE_RETURN, SDLK_RETURN, true, {28}, {0x9C}},
  };
  for (const Case& c : cases) {
    Bytes out;
    if (c.custom) out.router.set_layout(mine.layout);
    out.router.key_down(c.key, c.sym, c.letters);
    EXPECT_EQ(out.take(), c.down) << c.what;
    out.router.key_up(c.key);
    EXPECT_EQ(out.take(), c.up) << c.what;
  }
}

TEST(KeyRouting, AKeyLetsGoOfWhatItPressed) {
  Bytes out;
  // Held from flight into the name entry: its release is still Q's.
  out.router.key_down(SDL_SCANCODE_Q, SDLK_a, false);
  out.router.key_down(SDL_SCANCODE_Q, SDLK_a, true);  // a repeat
  out.router.key_up(SDL_SCANCODE_Q);
  EXPECT_EQ(out.take(), (std::vector<int>{16, 16, 0x90}));
  // A pad and a key holding one code: the code goes up with the last.
  out.router.key_down(SDL_SCANCODE_UP, SDLK_UP, false);
  out.router.hold(72);
  out.router.key_up(SDL_SCANCODE_UP);
  EXPECT_EQ(out.take(), (std::vector<int>{72}));
  out.router.let_go(72);
  EXPECT_EQ(out.take(), (std::vector<int>{0xC8}));
  out.router.let_go(72);  // nothing more to let go of
  EXPECT_TRUE(out.take().empty());
}

TEST(PadMapping, ButtonsAndSticksToScanCodes) {
  struct Case {
    const char* what;
    SDL_GameControllerButton button;  // INVALID: none
    SDL_GameControllerAxis axis;      // INVALID: none
    int value;
    int pilot;
    std::vector<uint8_t> codes;
  };
  const auto none_b = SDL_CONTROLLER_BUTTON_INVALID;
  const auto none_a = SDL_CONTROLLER_AXIS_INVALID;
  const Case cases[] = {
      {"D-pad up, pilot 1", SDL_CONTROLLER_BUTTON_DPAD_UP, none_a, 0, 1, {72}},
      {"D-pad up, pilot 2", SDL_CONTROLLER_BUTTON_DPAD_UP, none_a, 0, 2, {17}},
      {"D-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, none_a, 0, 2, {45}},
      {"D-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, none_a, 0, 1, {75}},
      {"D-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, none_a, 0, 2, {32}},
      {"A fires", SDL_CONTROLLER_BUTTON_A, none_a, 0, 1, {79}},
      {"A fires, pilot 2", SDL_CONTROLLER_BUTTON_A, none_a, 0, 2, {15}},
      {"B brakes", SDL_CONTROLLER_BUTTON_B, none_a, 0, 1, {81}},
      {"B brakes, pilot 2", SDL_CONTROLLER_BUTTON_B, none_a, 0, 2, {31}},
      {"Start is Enter", SDL_CONTROLLER_BUTTON_START, none_a, 0, 2, {28}},
      {"X does nothing", SDL_CONTROLLER_BUTTON_X, none_a, 0, 1, {}},
      {"a pad with no seat", SDL_CONTROLLER_BUTTON_A, none_a, 0, 0, {}},
      // The dead zone's edges: 30 % of 32767 is 9830.
      {"stick left at the edge", none_b, SDL_CONTROLLER_AXIS_LEFTX, -9830, 1, {}},
      {"stick left past it", none_b, SDL_CONTROLLER_AXIS_LEFTX, -9831, 1, {75}},
      {"stick right at the edge", none_b, SDL_CONTROLLER_AXIS_LEFTX, 9830, 1, {}},
      {"stick right past it", none_b, SDL_CONTROLLER_AXIS_LEFTX, 9831, 2, {32}},
      {"stick full up", none_b, SDL_CONTROLLER_AXIS_LEFTY, -32768, 1, {72}},
      {"stick full down", none_b, SDL_CONTROLLER_AXIS_LEFTY, 32767, 2, {45}},
      {"right stick does nothing", none_b, SDL_CONTROLLER_AXIS_RIGHTX, 32767, 1, {}},
  };
  for (const Case& c : cases) {
    PadState pad;
    if (c.button != none_b) pad.buttons[static_cast<std::size_t>(c.button)] = true;
    if (c.axis != none_a) pad.axes[static_cast<std::size_t>(c.axis)] = static_cast<int16_t>(c.value);
    EXPECT_EQ(pad_codes(pad, c.pilot, kDefaultDeadZone, false), c.codes) << c.what;
  }
  PadState leaning;
  leaning.axes[SDL_CONTROLLER_AXIS_LEFTX] = 5000;
  EXPECT_TRUE(pad_codes(leaning, 1, 30, false).empty());
  EXPECT_EQ(pad_codes(leaning, 1, 10, false), std::vector<uint8_t>{77});  // a smaller dead zone from varko.ini
}

TEST(PadMapping, BackIsEscOnlyAfterASecond) {
  Bytes out;
  PadKeys pad;
  pad.set_button(SDL_CONTROLLER_BUTTON_BACK, true, 10.0);
  pad.update(10.0, 1, 30, out.router);
  pad.update(10.999, 1, 30, out.router);
  EXPECT_TRUE(out.take().empty());
  pad.update(11.0, 1, 30, out.router);
  EXPECT_EQ(out.take(), std::vector<int>{1});
  pad.set_button(SDL_CONTROLLER_BUTTON_BACK, false, 11.2);
  pad.update(11.2, 1, 30, out.router);
  EXPECT_EQ(out.take(), std::vector<int>{0x81});
  // A short press and another one: the hold starts again each time.
  pad.set_button(SDL_CONTROLLER_BUTTON_BACK, true, 12.0);
  pad.update(12.5, 1, 30, out.router);
  pad.set_button(SDL_CONTROLLER_BUTTON_BACK, false, 12.6);
  pad.set_button(SDL_CONTROLLER_BUTTON_BACK, true, 12.7);
  pad.update(13.5, 1, 30, out.router);
  EXPECT_TRUE(out.take().empty());
}

TEST(PadMapping, ChangingPilotOrLeavingLetsGo) {
  Bytes out;
  PadKeys pad;
  pad.set_button(SDL_CONTROLLER_BUTTON_A, true, 0);
  pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -20000);
  pad.update(0, 2, 30, out.router);
  EXPECT_EQ(out.take(), (std::vector<int>{15, 30}));
  // A game of one human pilot: the same pad now flies the player.
  pad.update(0.1, 1, 30, out.router);
  EXPECT_EQ(out.take(), (std::vector<int>{0x8F, 0x9E, 75, 79}));
  // Unplugged with both held: both go up.
  pad.release_all(out.router);
  EXPECT_EQ(out.take(), (std::vector<int>{0xCB, 0xCF}));
  pad.update(0.2, 1, 30, out.router);  // still held on the pad, but the pad is gone
  EXPECT_EQ(out.take(), (std::vector<int>{75, 79}));
}

TEST(RolloverCheck, TellsTheKeysTheKeyboardLost) {
  RolloverCheck check;
  std::array<bool, kActionCount> held{};
  const auto press = [&](std::initializer_list<std::size_t> actions, bool down) {
    for (std::size_t a : actions) held[a] = down;
    check.observe(held);
  };
  const std::size_t thrust1 = action("pilot1", "thrust"), left1 = action("pilot1", "left"),
                    fire1 = action("pilot1", "fire");
  // Step 1: all three reported, one after another.
  press({thrust1}, true);
  press({left1}, true);
  press({fire1}, true);
  press({thrust1, left1, fire1}, false);
  ASSERT_EQ(check.step(), 1u);
  EXPECT_TRUE(check.missing()[0].empty());
  // Step 2: the keyboard withholds fire while thrust and right are down.
  const std::size_t right1 = action("pilot1", "right");
  press({thrust1}, true);
  press({right1}, true);
  press({right1}, false);
  press({fire1}, true);  // fire alone, after right went up: not together
  press({thrust1, fire1}, false);
  ASSERT_EQ(check.step(), 2u);
  EXPECT_EQ(check.missing()[1], std::vector<std::size_t>{fire1});
  // Keys of no step in between change nothing.
  press({action("menu", "sound")}, true);
  press({action("menu", "sound")}, false);
  EXPECT_EQ(check.step(), 2u);
  EXPECT_FALSE(check.done());
}

}  // namespace
}  // namespace varko

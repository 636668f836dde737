// A pad on SDL's virtual joystick flies the player in the window, and the
// recording of that game replays headless to the same screens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/timeline/game_machine.h"
#include "backends/timeline/script.h"
#include "backends/timeline/script_recorder.h"
#include "backends/window/key_bindings.h"
#include "backends/window/window_clock.h"
#include "core/control.h"
#include "core/game.h"
#include "platform/platform.h"
#include "shell/start_up.h"
#include "tests/fake_wall_clock.h"

namespace varko {
namespace {

// The game clock that notes the screen at every poll and, before it,
// lets the test move the pad.
class ProbeClock : public Clock {
 public:
  explicit ProbeClock(Clock& inner) : inner_(inner) {}
  // Has to be called before the first elapse, since screen_ starts null and is dereferenced there.
  // The screen belongs to the machine inside run_game, so the probe must not be polled once that
  // machine is gone.
  void set_screen(const Screen& screen) { screen_ = &screen; }
  std::function<void(double)> before;

  void elapse(double seconds) override {
    // The hook runs on the time before the step, so input it supplies is there for the poll that
    // follows.
    if (before) before(inner_.now());
    // Kept before the inner clock moves. If that call throws, previous_ already holds the start of
    // the broken-off poll, while no hash is added for it.
    previous_ = inner_.now();
    inner_.elapse(seconds);
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t p : screen_->pixels()) hash = (hash ^ p) * 1099511628211ull;
    // The palette is hashed along with the pixels, so a fade that changes no pixel still shows.
    // Components up to 63 do not overlap when packed: r 1, g 2, b 3 gives 1 + 128 + 12288 = 12417.
    for (const auto& e : screen_->palette()) hash = (hash ^ (e.r | e.g << 6 | e.b << 12)) * 1099511628211ull;
    screens.push_back(hash);
  }
  double now() const override { return inner_.now(); }
  float time_of_day() override { return inner_.time_of_day(); }
  double previous() const { return previous_; }

  std::vector<uint64_t> screens;

 private:
  Clock& inner_;
  const Screen* screen_ = nullptr;
  double previous_ = 0;
};

std::string fresh_folder(const std::string& name) {
  std::string pattern = ::testing::TempDir() + "/" + name + "_XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, which is why the pattern is a mutable
  // string. Failure comes back as an empty name.
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

struct GameRun {
  std::vector<uint64_t> screens;
  float player_x = 0, player_y = 0;
  float shots_fired = 0;
};

// Plays one whole game with folder as the working directory and restores the old one afterwards.
// prepare runs once the machine exists and before the program starts, the only moment when a
// caller can connect its clock to the machine's screen and keys. QuitProgram counts as a normal
// end, and the results are copied out before the machine is destroyed.
GameRun run_game(ProbeClock& probe, const std::string& folder, const std::function<void(Platform&)>& prepare) {
  const auto home = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  auto machine = std::make_unique<GameMachine<RecordingSoundKit, ProbeClock&>>(probe);
  probe.set_screen(machine->platform.screen);
  prepare(machine->platform);
  Game& game = machine->game;
  try {
    run_program(game);
  } catch (const QuitProgram&) {}
  std::filesystem::current_path(home);
  return {probe.screens, game.battle.player.x, game.battle.player.y, game.battle.shots_fired};
}

// One change to the pad: either button or axis is set and the other is INVALID. value is 1 or 0
// for a button and a signed 16-bit position for an axis.
struct PadMove {
  SDL_GameControllerButton button;
  SDL_GameControllerAxis axis;
  int value;
};

TEST(VirtualPad, FliesThePlayerAndTheRecordingReplays) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // The offscreen window never has the focus that pad events wait for.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  const std::string folder = fresh_folder("virtual_pad");
  ASSERT_FALSE(folder.empty());
  const std::string path = folder + "/pad.script";
  const float seed = 51234.5f;
  GameRun first;
  {
    WindowClock window;
    std::string problem;
    ASSERT_TRUE(window.open(WindowOptions{false, 1}, problem)) << problem;
    ASSERT_TRUE(window.start_pads("", true));
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                 SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    // The virtual state is set through an open joystick handle, not through the device index.
    SDL_Joystick* stick = SDL_JoystickOpen(device);
    ASSERT_NE(stick, nullptr);

    // By virtual time: skip the title, start "Head vs CPU", pass the stage
    // screen, then thrust, turn left on the stick and fire, and leave by
    // holding Back.
    const auto none_b = SDL_CONTROLLER_BUTTON_INVALID;
    const auto none_a = SDL_CONTROLLER_AXIS_INVALID;
    // A multimap, because two moves share the time 5.0 and both must be kept. -30000 is close to
    // the left end of the axis, which runs from -32768 to 32767.
    std::multimap<double, PadMove> moves = {
        {0.5, {SDL_CONTROLLER_BUTTON_START, none_a, 1}},   {0.7, {SDL_CONTROLLER_BUTTON_START, none_a, 0}},
        {2.0, {SDL_CONTROLLER_BUTTON_START, none_a, 1}},   {2.2, {SDL_CONTROLLER_BUTTON_START, none_a, 0}},
        {4.5, {SDL_CONTROLLER_BUTTON_START, none_a, 1}},   {4.7, {SDL_CONTROLLER_BUTTON_START, none_a, 0}},
        {5.0, {SDL_CONTROLLER_BUTTON_DPAD_UP, none_a, 1}}, {5.0, {none_b, SDL_CONTROLLER_AXIS_LEFTX, -30000}},
        {5.2, {SDL_CONTROLLER_BUTTON_A, none_a, 1}},       {6.0, {none_b, SDL_CONTROLLER_AXIS_LEFTX, 0}},
        {6.5, {SDL_CONTROLLER_BUTTON_DPAD_UP, none_a, 0}}, {6.5, {SDL_CONTROLLER_BUTTON_A, none_a, 0}},
        {7.0, {SDL_CONTROLLER_BUTTON_BACK, none_a, 1}},
    };
    ProbeClock live(window);
    ScriptRecorder recorder;
    ASSERT_TRUE(recorder.open(path, seed, problem)) << problem;
    // The recorder is attached and the seed set before the game starts, so the recording covers
    // the run from its first poll. The same seed goes to the recorder and the clock, or the replay
    // would start from another time of day.
    recorder.attach(window.timeline().clock());
    window.timeline().clock().set_seed(seed);
    window.timeline().clock().set_end_time(30.0);  // in case the game waits for more
    auto next = moves.begin();
    // next lives outside the lambda and only moves forward, so each move is applied once, at the
    // first poll that starts at or after its time. A move due at 5.0 waits if a poll starts at
    // 4.99.
    live.before = [&](double now) {
      for (; next != moves.end() && next->first <= now; ++next) {
        const PadMove& m = next->second;
        if (m.button != none_b) SDL_JoystickSetVirtualButton(stick, m.button, static_cast<Uint8>(m.value));
        if (m.axis != none_a) SDL_JoystickSetVirtualAxis(stick, m.axis, static_cast<Sint16>(m.value));
      }
    };
    first = run_game(live, folder, [&](Platform& p) {
      window.attach(p.screen, p.keys);
      window.set_pilots(p.pilots);
    });
    // At 30 s or later the end time stopped the game, not the Back button. The last poll was then
    // cut short, so the recorder gets its start as well as its end; otherwise both times are the
    // same.
    if (window.now() >= 30.0) {
      recorder.finish(live.previous(), window.now(), true);
    } else {
      recorder.finish(window.now(), window.now(), false);
    }
    EXPECT_LT(window.now(), 30.0) << "Back held did not end the game";
    // The handle is closed before its device is detached, and the block ends before SDL_Quit so
    // that the window goes first.
    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(device);
  }
  SDL_Quit();
  // Guards the comparison below: two runs that ended at once would match without proving anything.
  ASSERT_GT(first.screens.size(), 100u);
  EXPECT_TRUE(first.player_x != 300 || first.player_y != 180) << "the plane never moved";
  EXPECT_GT(first.shots_fired, 0) << "the gun never fired";

  const Script script = load_script(path);
  VirtualClock replay;
  ProbeClock replay_host(replay);
  // The replay has no window and no pad. What the pad did comes back as the script's key events,
  // so only the keys are connected to this clock.
  for (const auto& event : script.events) replay.add_event(event);
  replay.set_end_time(script.end_time);
  replay.set_seed(*script.seed);
  const std::string replay_folder = fresh_folder("virtual_pad_replay");
  const GameRun second = run_game(replay_host, replay_folder, [&](Platform& p) { replay.set_keys(p.keys); });
  // Stops here on a mismatch, because the loop below indexes both lists by the first one's size.
  ASSERT_EQ(first.screens.size(), second.screens.size());
  for (std::size_t k = 0; k < first.screens.size(); ++k)
    ASSERT_EQ(first.screens[k], second.screens[k]) << "poll " << k << " of " << first.screens.size();
  EXPECT_EQ(first.player_x, second.player_x);
  // After a failure the recorded script stays on disk to be examined; the replay's folder is
  // removed either way.
  if (!HasFailure()) std::filesystem::remove_all(folder);
  std::filesystem::remove_all(replay_folder);
}

TEST(VirtualPad, PadsTakeSeatsAndLetGoWhenUnplugged) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  {
    Screen screen;
    KeyboardState keys;
    PilotSignals pilots;
    // Declared before the window, which holds a pointer to it: locals are destroyed in reverse
    // order, so the wall outlives the window.
    FakeClock wall;
    WindowClock window(&wall);
    std::string problem;
    ASSERT_TRUE(window.open(WindowOptions{false, 1}, problem)) << problem;
    screen.set_mode(13);
    keys.keyboard_install();
    window.attach(screen, keys);
    window.set_pilots(pilots);
    ASSERT_TRUE(window.start_pads("", true));
    const auto attach = [] {
      const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                   SDL_CONTROLLER_BUTTON_MAX, 0);
      // A failed attach gives a negative index, which SDL_JoystickOpen answers with null.
      return SDL_JoystickOpen(device);
    };
    const auto poll = [&] {
      poll_with_the_wall(window);
      poll_with_the_wall(window);
    };
    SDL_Joystick* first = attach();
    SDL_Joystick* second = attach();
    ASSERT_TRUE(first && second) << SDL_GetError();
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_A, 1);
    poll();
    EXPECT_TRUE(keys.key_held(79)) << "the first pad fires the player's gun";
    EXPECT_TRUE(keys.key_held(15)) << "the second pad fires pilot 2's laser";
    // One human pilot: both pads fly the player; the code stays down until
    // the last pad lets go.
    pilots.set_human_pilots(1);
    poll();
    EXPECT_TRUE(keys.key_held(79));
    // The second pad never released A. Moving it to the player's seat has to lift pilot 2's code,
    // or that key would stay stuck down.
    EXPECT_FALSE(keys.key_held(15));
    SDL_JoystickClose(first);
    // This takes a device index, and the indexes close up: once the first pad is gone the second
    // is device 0, so the later calls pass 0 too.
    SDL_JoystickDetachVirtual(0);
    poll();
    EXPECT_TRUE(keys.key_held(79)) << "the other pad still holds fire";
    pilots.set_human_pilots(2);
    poll();
    // A was held throughout. Going back to two pilots moves the held button from entry 79 to 15
    // without a new press.
    EXPECT_FALSE(keys.key_held(79));
    EXPECT_TRUE(keys.key_held(15));
    // Unplugged while A is held: the key goes up.
    SDL_JoystickClose(second);
    SDL_JoystickDetachVirtual(0);
    poll();
    EXPECT_FALSE(keys.key_held(15));
    // A pad plugged in now takes the first free seat: the player's.
    SDL_Joystick* third = attach();
    SDL_JoystickSetVirtualButton(third, SDL_CONTROLLER_BUTTON_B, 1);
    poll();
    EXPECT_TRUE(keys.key_held(81));
    SDL_JoystickClose(third);
    SDL_JoystickDetachVirtual(0);
  }
  SDL_Quit();
}

// Sets the keycode as well as the scancode, since the name entry goes by the letter on the keycap
// and flight by the key's place.
void push_key(SDL_Scancode code, SDL_Keycode sym, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.type = e.type;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = sym;
  SDL_PushEvent(&e);
}

TEST(WindowKeys, TheNameEntryTakesTheKeycapsLetters) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  {
    Screen screen;
    KeyboardState keys;
    FakeClock wall;
    WindowClock window(&wall);
    std::string problem;
    ASSERT_TRUE(window.open(WindowOptions{false, 1}, problem)) << problem;
    screen.set_mode(13);
    keys.keyboard_install();
    window.attach(screen, keys);
    window.set_layout(read_layout_text("[pilot1]\nfire = Space\n", "t").layout);
    const auto poll = [&] {
      poll_with_the_wall(window);
      poll_with_the_wall(window);
    };
    // AZERTY's A, on QWERTY's Q: Q's code in flight, A's in the name entry.
    push_key(SDL_SCANCODE_Q, SDLK_a, true);
    poll();
    EXPECT_TRUE(keys.key_held(16));
    push_key(SDL_SCANCODE_Q, SDLK_a, false);
    // The release of Q is still queued when the mode changes, so it is handled with letter entry
    // already on. It must lift 16, the code its press sent, not 30, which the same key would send
    // now. Leaving the mode below tests the reverse.
    keys.set_letter_entry(true);
    push_key(SDL_SCANCODE_Q, SDLK_a, true);
    poll();
    EXPECT_FALSE(keys.key_held(16));
    EXPECT_TRUE(keys.key_held(30));
    push_key(SDL_SCANCODE_Q, SDLK_a, false);
    keys.set_letter_entry(false);
    // Fire on Space, as the layout says.
    push_key(SDL_SCANCODE_SPACE, SDLK_SPACE, true);
    poll();
    EXPECT_FALSE(keys.key_held(30));
    EXPECT_TRUE(keys.key_held(79));
    // Space's own code is 57. Once bound to fire it must send only 79, or one press would reach
    // the game as two keys.
    EXPECT_FALSE(keys.key_held(57));
  }
  SDL_Quit();
}

}  // namespace
}  // namespace varko

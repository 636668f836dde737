/*
 * Runs an interactive keyboard test on the game's own screen. The loop in run_key_test reads which
 * action codes the key table holds, has draw paint them as boxes, lets the window's time pass,
 * then reads the table again and hands it to RolloverCheck. That check walks through fixed
 * combinations and keeps what each one lacked, while draw only reads its progress. The index
 * constants tie the steps and the menu keys to the order of key_actions(), so they must change
 * together with it.
 */
#include "backends/window/key_test.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "backends/window/window_clock.h"
#include "platform/game_folders.h"
#include "platform/pacing.h"

namespace varko {

namespace {

// Actions by their place in key_actions().
constexpr std::size_t kThrust1 = 0, kLeft1 = 2, kRight1 = 3, kFire1 = 4, kBrake1 = 5;
constexpr std::size_t kThrust2 = 6, kLeft2 = 8, kRight2 = 9, kFire2 = 10, kBrake2 = 11;
constexpr std::size_t kStart = 12, kQuit = 14;

constexpr int kLit = 10, kDark = 8, kText = 15, kDim = 7, kWarn = 12, kTitle = 14;

std::string first_key(const KeyLayout& layout, std::size_t action) {
  const auto& keys = layout.keys(action);
  return keys.empty() ? std::string("-") : std::string(SDL_GetScancodeName(keys.front()));
}

// Cuts or pads to exactly the given width, so joined parts stay aligned: a name of 8 and a key of
// 9 fill the 17 cells of a pilot's box.
std::string fit(std::string text, std::size_t width) {
  if (text.size() > width) text.resize(width);
  text.resize(width, ' ');
  return text;
}

void put(Screen& screen, int row, int column, const std::string& text, int colour) {
  screen.set_text_colour(colour);
  screen.locate(row, column);
  screen.print_text(text, false);
}

// A box around cells of one text row, lit or dark.
void box(Screen& screen, int row, int column, int width, bool lit) {
  // Kept on the screen: a box at its edge loses no side.
  const float x1 = static_cast<float>(std::max(0, (column - 1) * 8 - 3));
  // Cells count from 1 and are 8 pixels wide: column 22 with 17 cells runs from 21 * 8 - 3 = 165
  // to 38 * 8 + 2 = 306. At column 1 the left side would fall on -3 and is drawn at 0.
  const float x2 = static_cast<float>(std::min(kScreenWidth - 1, (column - 1 + width) * 8 + 2));
  const float y1 = static_cast<float>((row - 1) * 8 - 3), y2 = static_cast<float>(row * 8 + 2);
  const int colour = lit ? kLit : kDark;
  screen.draw_line(x1, y1, x2, y1, colour);
  screen.draw_line(x1, y2, x2, y2, colour);
  screen.draw_line(x1, y1, x1, y2, colour);
  screen.draw_line(x2, y1, x2, y2, colour);
}

std::string names(const KeyLayout& layout, const std::vector<std::size_t>& actions) {
  std::string out;
  for (std::size_t a : actions) out += (out.empty() ? "" : " ") + first_key(layout, a);
  return out;
}

void draw(Screen& screen, const KeyLayout& layout, const std::array<bool, kActionCount>& held,
          const RolloverCheck& check, const std::vector<Gamepads::Seen>& pads) {
  screen.clear_screen();
  put(screen, 1, 1, "VARKO II KEY TEST", kTitle);
  put(screen, 1, 30, "Esc leaves", kDim);
  put(screen, 3, 2, "PILOT 1", kText);
  put(screen, 3, 22, "PILOT 2", kText);
  const auto& actions = key_actions();
  for (std::size_t a = 0; a < 12; ++a) {
    const int row = 5 + static_cast<int>(a % 6) * 2;
    const int column = a < 6 ? 2 : 22;
    put(screen, row, column, fit(std::string(actions[a].name), 8) + fit(first_key(layout, a), 9),
        held[a] ? kText : kDim);
    box(screen, row, column, 17, held[a]);
  }
  // The menu's keys, named by what they do underneath.
  for (std::size_t a = 12; a < kActionCount; ++a) {
    // Nine letters: "Backspace" whole.
    const int column = 1 + static_cast<int>(a - 12) * 10;
    put(screen, 17, column, fit(first_key(layout, a), 9), held[a] ? kText : kDim);
    box(screen, 17, column, 9, held[a]);
    put(screen, 19, column, fit(actions[a].name, 9), kDark);
  }

  const auto& steps = check.steps();
  if (!check.done()) {
    // Valid only while the check is under way: once done, step() equals the number of steps and
    // would index past the end.
    const auto& step = steps[check.step()];
    put(screen, 20, 1,
        "Step " + std::to_string(check.step() + 1) + " of " + std::to_string(steps.size()) + ": " + step.title, kTitle);
    put(screen, 21, 1, fit("hold " + names(layout, step.actions), 40), kText);
    put(screen, 22, 1, "then let go of them all", kDim);
  } else {
    put(screen, 20, 1, "Done. Enter tests again.", kTitle);
  }
  // What the steps found: while under way the last one, at the end every
  // failure (as many as the rows hold).
  const auto& missing = check.missing();
  const auto result = [&](std::size_t s) {
    return missing[s].empty() ? std::to_string(s + 1) + ": every key reported"
                              : std::to_string(s + 1) + " not seen: " + names(layout, missing[s]);
  };
  if (!check.done()) {
    if (!missing.empty())
      put(screen, 23, 1, fit(result(missing.size() - 1), 40), missing.back().empty() ? kLit : kWarn);
  } else {
    int row = 21;
    for (std::size_t s = 0; s < missing.size(); ++s) {
      if (missing[s].empty()) continue;
      if (row <= 23) put(screen, row, 1, fit(result(s), 40), kWarn);
      // Counted even when nothing is printed, so a row still at 21 after the loop means that no
      // step failed.
      ++row;
    }
    if (row == 21) put(screen, 21, 1, "your keyboard held every combination", kLit);
  }

  // Pads, a row each: what they hold, lit.
  int pad_row = 24;
  for (const auto& pad : pads) {
    if (pad_row > 25) break;
    const PadState& s = pad.state;
    const int x = axis_direction(s.axis(SDL_CONTROLLER_AXIS_LEFTX), layout.dead_zone);
    const int y = axis_direction(s.axis(SDL_CONTROLLER_AXIS_LEFTY), layout.dead_zone);
    struct Part {
      const char* label;
      bool on;
    };
    const Part parts[] = {{"^", s.button(SDL_CONTROLLER_BUTTON_DPAD_UP) || y < 0},
                          {"v", s.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || y > 0},
                          {"<", s.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < 0},
                          {">", s.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x > 0},
                          {"A", s.button(SDL_CONTROLLER_BUTTON_A)},
                          {"B", s.button(SDL_CONTROLLER_BUTTON_B)},
                          {"START", s.button(SDL_CONTROLLER_BUTTON_START)},
                          {"BACK", s.button(SDL_CONTROLLER_BUTTON_BACK)}};
    put(screen, pad_row, 1, pad.seat ? "PAD " + std::to_string(pad.seat) : std::string("PAD -"), kText);
    int column = 7;
    for (const Part& part : parts) {
      put(screen, pad_row, column, part.label, part.on ? kLit : kDark);
      // From column 7 the eight labels, each with a space after it, end at column 30, which leaves
      // the name 40 - 30 = 10 cells.
      column += static_cast<int>(std::string(part.label).size()) + 1;
    }
    put(screen, pad_row, column, fit(pad.name, static_cast<std::size_t>(std::max(0, 40 - column))), kDim);
    ++pad_row;
  }
}

}  // namespace

RolloverCheck::RolloverCheck() {
  steps_ = {
      {"pilot 1", {kThrust1, kLeft1, kFire1}},
      {"pilot 1", {kThrust1, kRight1, kFire1}},
      {"pilot 2", {kThrust2, kLeft2, kFire2}},
      {"pilot 2", {kThrust2, kRight2, kFire2}},
      {"both", {kThrust1, kLeft1, kFire1, kThrust2, kRight2, kFire2}},
      {"both", {kThrust1, kRight1, kFire1, kBrake1, kThrust2, kLeft2, kFire2, kBrake2}},
  };
}

// Called once per poll. While any key of the step is down it remembers the largest set seen at one
// poll; the first poll with none of them down closes the step. If thrust, left and fire are
// pressed but at most thrust and left show together, the step ends with fire missing. Actions
// outside the step are ignored.
void RolloverCheck::observe(const std::array<bool, kActionCount>& held) {
  if (done()) return;
  const auto& step = steps_[results_.size()];
  std::vector<std::size_t> down;
  for (std::size_t a : step.actions)
    if (held[a]) down.push_back(a);
  if (!down.empty()) {
    started_ = true;
    // Only a larger set replaces the best, so letting keys go one by one does not shrink it.
    if (down.size() > best_.size()) best_ = down;
    return;
  }
  // Without this the idle polls before the first press would close the step with every key
  // missing.
  if (!started_) return;
  std::vector<std::size_t> missing;
  for (std::size_t a : step.actions)
    if (std::find(best_.begin(), best_.end(), a) == best_.end()) missing.push_back(a);
  // Storing the result is what moves on to the next step, since step() is the number of results.
  results_.push_back(std::move(missing));
  best_.clear();
  started_ = false;
}

// Returns 2 when the layout does not load, 1 when the window does not open, and 0 once the test
// has been left.
int run_key_test(const AppOptions& options) {
  KeyLayout layout;
  if (!load_layout(options.config, layout)) return 2;
  // Declared before the window that is attached to them, so they are destroyed after it.
  Screen screen;
  KeyboardState keys;
  PilotSignals pilots;  // two pilots: each pad lights its own pilot's keys
  WindowClock window;
  std::string problem;
  WindowOptions opening;
  opening.fullscreen = options.window.fullscreen;
  opening.scale = options.window.scale;
  opening.display = options.window.display;
  if (!window.open(opening, problem)) {
    std::fprintf(stderr, "varko: %s\n", problem.c_str());
    return 1;
  }
  window.set_title("VARKO II key test");
  screen.set_mode(13);
  keys.keyboard_install();
  window.attach(screen, keys);
  window.set_layout(layout);
  window.set_pilots(pilots);
  const std::string folder = config_folder();
  window.start_pads(folder.empty() ? std::string() : path_in(folder, "gamecontrollerdb.txt"), options.rumble);

  RolloverCheck check;
  try {
    for (;;) {
      // The table, as the game would read it: what the keyboard reported.
      std::array<bool, kActionCount> held{};
      for (std::size_t a = 0; a < kActionCount; ++a) held[a] = keys.key_held(key_actions()[a].code) != 0;
      draw(screen, layout, held, check, window.pads().pads());
      window.elapse(pacing::kPollPass);
      if (keys.key_once(key_actions()[kQuit].code)) break;
      if (check.done() && keys.key_once(key_actions()[kStart].code)) check = RolloverCheck();
      // Read again after the time has passed, so the check gets this pass's keys and not the ones
      // drawn above.
      for (std::size_t a = 0; a < kActionCount; ++a) held[a] = keys.key_held(key_actions()[a].code) != 0;
      check.observe(held);
    }
  } catch (const QuitRequested&) {}
  // QuitRequested ends up here as well, so the keyboard is removed on both ways out of the loop.
  keys.keyboard_remove();
  return 0;
}

}  // namespace varko

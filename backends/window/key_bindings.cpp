/*
 * Turns the text of a settings file into a KeyLayout and writes a KeyLayout back as such text.
 * LayoutParser hands inih one line at a time, gathers the key lines and the complaints, and binds
 * no key until the whole text is read, because a later line for an action replaces an earlier one.
 * Its resolve step then shares out the keys and passes them to the layout, which rebuilds its
 * lookup tables at each change. load_layout picks the path, prints the complaints to stderr and
 * replaces the caller's layout only after a successful read.
 */
#include "backends/window/key_bindings.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/game_file.h"
#include "platform/game_folders.h"
#include "platform/shown_text.h"
#include "platform/system.h"

namespace varko {

namespace {

// Fills the second default slot of an action with one key; code that binds the defaults has to
// skip it.
constexpr SDL_Scancode kNone = SDL_SCANCODE_UNKNOWN;

// A row's position is the action number used throughout. Rows of one section must stay together,
// since layout_text writes a heading wherever the section changes, and each code must be below
// 128, the size of the layout's table of action codes.
constexpr std::array<KeyAction, kActionCount> kActions = {{
    {"pilot1", "thrust", 72, {SDL_SCANCODE_UP, SDL_SCANCODE_KP_8}},
    {"pilot1", "reverse", 80, {SDL_SCANCODE_DOWN, SDL_SCANCODE_KP_2}},
    {"pilot1", "left", 75, {SDL_SCANCODE_LEFT, SDL_SCANCODE_KP_4}},
    {"pilot1", "right", 77, {SDL_SCANCODE_RIGHT, SDL_SCANCODE_KP_6}},
    {"pilot1", "fire", 79, {SDL_SCANCODE_END, SDL_SCANCODE_KP_1}},
    {"pilot1", "brake", 81, {SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_3}},
    {"pilot2", "thrust", 17, {SDL_SCANCODE_W, kNone}},
    {"pilot2", "reverse", 45, {SDL_SCANCODE_X, kNone}},
    {"pilot2", "left", 30, {SDL_SCANCODE_A, kNone}},
    {"pilot2", "right", 32, {SDL_SCANCODE_D, kNone}},
    {"pilot2", "fire", 15, {SDL_SCANCODE_TAB, kNone}},
    {"pilot2", "brake", 31, {SDL_SCANCODE_S, kNone}},
    {"menu", "start", 28, {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}},
    {"menu", "next", 57, {SDL_SCANCODE_SPACE, kNone}},
    {"menu", "quit", 1, {SDL_SCANCODE_ESCAPE, kNone}},
    {"menu", "sound", 50, {SDL_SCANCODE_M, kNone}},
}};

// The sizes are compared first, so std::equal never reads past the end of b.
bool same_word(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char above 127 can be, hence
           // the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Text of nothing but blanks gives an empty string. Stripping the carriage return lets files with
// Windows line ends read the same.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string key_name(SDL_Scancode key) { return SDL_GetScancodeName(key); }

// For messages: action 4 gives "fire of [pilot1]".
std::string action_label(std::size_t action) {
  return std::string(kActions[action].name) + " of [" + kActions[action].section + "]";
}

// inih reads the text line by line through this, so the handler always knows
// which line it is called for, and a line that called no handler can be told.
class LayoutParser {
 public:
  // The text and the reading are kept by reference, so both must outlive the parser; the file name
  // is its own copy.
  LayoutParser(const std::string& text, std::string file_name, LayoutReading& out)
      : text_(text), file_(std::move(file_name)), out_(out) {}

  void run() {
    ini_parse_stream(&LayoutParser::read_line, this, &LayoutParser::handle, this);
    // Judges the last line if inih stopped without asking for another. If next_line has already
    // judged it, handled_ makes this call do nothing.
    finish_line();
    resolve();
    // In the file's order, whichever pass found them.
    std::stable_sort(said_.begin(), said_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [line, text] : said_) out_.problems.push_back(std::move(text));
  }

 private:
  // One key line that was understood, bound later by resolve. An empty key list means the action
  // is to have no key; the line number lets a refused key be reported where it was written.
  struct Setting {
    std::size_t action;
    std::vector<SDL_Scancode> keys;
    int line;
  };

  // Stands in for fgets: inih passes its buffer and the parser's own pointer, and a null return
  // ends the reading.
  static char* read_line(char* buffer, int size, void* self) {
    return static_cast<LayoutParser*>(self)->next_line(buffer, size);
  }
  static int handle(void* self, const char* section, const char* name, const char* value) {
    static_cast<LayoutParser*>(self)->setting(section, name, value);
    return 1;  // our own messages say what was wrong
  }

  // inih asks for a new line only when done with the one before, so that one is judged first,
  // while line_ and line_text_ still describe it.
  char* next_line(char* buffer, int size) {
    finish_line();
    if (at_ >= text_.size() || size < 2) return nullptr;
    // The newline stays with its line, and a last line without one runs to the end of the text.
    // For "a=1\nb" the first call takes 0 to 4, the second 4 to 5.
    const auto end = text_.find('\n', at_);
    const std::size_t stop = end == std::string::npos ? text_.size() : end + 1;
    line_text_ = text_.substr(at_, stop - at_);
    at_ = stop;
    ++line_;
    // Cleared for each line and raised by setting(); if it is still false at the next request,
    // inih made no setting of the line.
    handled_ = false;
    // One byte is needed for the closing zero: a buffer of 200 takes 199 characters and refuses
    // 200. A blank line goes to inih instead, so its later calls still match line_, and handled_
    // keeps finish_line from complaining a second time.
    if (line_text_.size() >= static_cast<std::size_t>(size)) {
      problem("line too long");
      handled_ = true;
      line_text_ = "\n";
    }
    std::copy(line_text_.begin(), line_text_.end(), buffer);
    buffer[line_text_.size()] = '\0';
    return buffer;
  }

  // A line that called no handler and is no blank, comment or section
  // heading is one inih could not read.
  void finish_line() {
    if (line_ == 0 || handled_) return;
    handled_ = true;
    const std::string text = trimmed(line_text_);
    if (text.empty() || text[0] == ';' || text[0] == '#') return;
    // In "[menu]" the bracket is at 5, so the name is the 4 characters from 1. A heading that is
    // never closed falls through to the last message.
    const auto close = text.find(']');
    if (text[0] == '[' && close != std::string::npos) {
      // An unknown section is told at its heading, once.
      const std::string section = trimmed(text.substr(1, close - 1));
      if (!known_section(section))
        problem("no section [" + shown_text(section) +
                "]; the sections are [pilot1], [pilot2], [menu], [pads], [window] and [online]");
      return;
    }
    problem("not a setting: " + quoted_text(text));
  }

  static bool known_section(const std::string& section) {
    return same_word(section, "pilot1") || same_word(section, "pilot2") || same_word(section, "menu") ||
           same_word(section, "pads") || same_word(section, "window") || same_word(section, "online");
  }

  void problem(const std::string& what) { problem_at(line_, what); }
  // Kept with its line number, because resolve finds its problems after all lines are read and run
  // sorts them back into place.
  void problem_at(int line, const std::string& what) {
    said_.emplace_back(line, shown_text(file_) + ":" + std::to_string(line) + ": " + what);
  }

  void setting(const std::string& section, const std::string& name, const std::string& value) {
    // Raised even when the setting is refused below, so that a line gets its own message and not
    // also "not a setting".
    handled_ = true;
    if (same_word(section, "pads")) {
      if (!same_word(name, "dead_zone")) return problem("no setting " + quoted_text(name) + " in [pads]");
      std::string number = trimmed(value);
      if (!number.empty() && number.back() == '%') number.pop_back();
      // Two digits at most keep stoi from overflowing or throwing: "25%" becomes 25, "100" fails
      // on length and "95" on the range.
      const bool digits = !number.empty() && number.size() <= 2 &&
                          std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || std::stoi(number) > 90)
        return problem("dead_zone takes per cent from 0 to 90, not " + quoted_text(value));
      out_.layout.dead_zone = std::stoi(number);
      return;
    }
    if (same_word(section, "window")) return window_setting(name, trimmed(value));
    // The rendezvous and ICE servers of game codes: the online options read them.
    if (same_word(section, "online")) return;
    // Told at its heading.
    if (!known_section(section)) return;
    const auto action = find_action(section, name);
    if (!action) return problem("no action " + quoted_text(name) + " in [" + shown_text(section) + "]");
    Setting entry{*action, {}, line_};
    std::stringstream list(value);
    std::string item;
    bool bad = false;
    // Empty items are passed over, so an empty value leaves an empty list, which stands for no key
    // at all.
    while (std::getline(list, item, ',')) {
      item = trimmed(item);
      if (item.empty()) continue;
      const SDL_Scancode key = SDL_GetScancodeFromName(item.c_str());
      if (key == SDL_SCANCODE_UNKNOWN) {
        problem("no key named " + quoted_text(item));
        bad = true;
        continue;
      }
      // A repeat is reported but does not count as bad, since the key itself stays bound.
      if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end()) {
        problem(key_name(key) + " is named twice in one line; once binds it");
        continue;
      }
      entry.keys.push_back(key);
    }
    // A line of nothing but unknown names leaves the action as it was.
    if (bad && entry.keys.empty()) return;
    settings_.push_back(std::move(entry));
  }

  // How the window plays; nothing here changes the game.
  void window_setting(const std::string& name, const std::string& value) {
    if (same_word(name, "speed")) {
      // A 0 is taken as a refusal, so the layout's speed is never set to 0 here.
      const int percent = speed_percent(value);
      if (percent == 0)
        return problem("speed takes per cent from " + std::to_string(kSlowestSpeed) + " to " +
                       std::to_string(kFullSpeed) + ", not " + quoted_text(value));
      out_.layout.speed = percent;
      return;
    }
    if (same_word(name, "flashes")) {
      if (!same_word(value, "full") && !same_word(value, "reduced"))
        return problem("flashes takes full or reduced, not " + quoted_text(value));
      // Only the two words get this far, so anything but "reduced" is "full".
      out_.layout.calm = same_word(value, "reduced");
      return;
    }
    problem("no setting " + quoted_text(name) + " in [window]; it has speed and flashes");
  }

  // The file's lines bind first, in their order; a key already taken by an
  // earlier line is refused. Today's keys then fill the actions the file
  // left alone, wherever the file has not taken the key.
  void resolve() {
    // For each physical key, the action that holds it so far; this is what keeps a key from
    // serving two actions.
    std::array<std::optional<std::size_t>, SDL_NUM_SCANCODES> owner{};
    std::array<bool, kActionCount> set_by_file{};
    std::array<std::vector<SDL_Scancode>, kActionCount> keys;
    for (const Setting& entry : settings_) {
      // A later line for the same action replaces the earlier one whole. After "fire = Q" and then
      // "fire = E" in one section, Q is free again for the lines that follow.
      if (set_by_file[entry.action]) {
        for (SDL_Scancode key : keys[entry.action]) owner[key].reset();
        keys[entry.action].clear();
      }
      // Read before the flag is raised, so that a first line with every key refused can be undone
      // below.
      const bool was_set = set_by_file[entry.action];
      set_by_file[entry.action] = true;
      bool bound = entry.keys.empty();  // an empty list is meant: no key
      for (SDL_Scancode key : entry.keys) {
        if (owner[key] && *owner[key] != entry.action) {
          problem_at(entry.line, key_name(key) + " is already " + action_label(*owner[key]) + "; not bound to " +
                                     action_label(entry.action));
          continue;
        }
        owner[key] = entry.action;
        keys[entry.action].push_back(key);
        bound = true;
      }
      // Every key refused: the action keeps today's keys, where free.
      if (!bound && !was_set) set_by_file[entry.action] = false;
    }
    // Runs after all the file's lines, so the file wins over the defaults. If pilot2's fire takes
    // Up, an untouched pilot1 thrust keeps only Keypad 8.
    for (std::size_t a = 0; a < kActionCount; ++a) {
      if (set_by_file[a]) continue;
      for (SDL_Scancode key : kActions[a].defaults) {
        if (key == kNone || owner[key]) continue;
        owner[key] = a;
        keys[a].push_back(key);
      }
    }
    // Every action is set, even with an empty list, because the layout starts out with the default
    // keys and would otherwise keep them.
    for (std::size_t a = 0; a < kActionCount; ++a) out_.layout.set_keys(a, std::move(keys[a]));
  }

  const std::string& text_;
  std::string file_;
  LayoutReading& out_;
  std::size_t at_ = 0;
  // Counts from 1; 0 means that no line has been read yet.
  int line_ = 0;
  std::string line_text_;
  bool handled_ = true;
  std::vector<Setting> settings_;
  std::vector<std::pair<int, std::string>> said_;  // by line
};

}  // namespace

const std::array<KeyAction, kActionCount>& key_actions() { return kActions; }

std::optional<std::size_t> find_action(const std::string& section, const std::string& name) {
  for (std::size_t a = 0; a < kActionCount; ++a)
    if (same_word(section, kActions[a].section) && same_word(name, kActions[a].name)) return a;
  return std::nullopt;
}

KeyLayout::KeyLayout() {
  for (std::size_t a = 0; a < kActionCount; ++a) {
    // Binding the filler would make the unknown scancode send an action's code.
    for (SDL_Scancode key : kActions[a].defaults)
      if (key != kNone) keys_[a].push_back(key);
  }
  rebuild();
}

// Does not look for a key held by another action; the caller settles that first, as resolve does.
// With a shared key, bound_code would answer for the later action and action_of for the earlier.
void KeyLayout::set_keys(std::size_t action, std::vector<SDL_Scancode> keys) {
  keys_[action] = std::move(keys);
  rebuild();
}

// Both tables are made afresh from keys_, so a key that was dropped sends nothing. An action's
// code is marked even when no key is bound to it.
void KeyLayout::rebuild() {
  code_of_key_.fill(0);
  action_code_.fill(false);
  for (std::size_t a = 0; a < kActionCount; ++a) {
    action_code_[kActions[a].code] = true;
    for (SDL_Scancode key : keys_[a]) code_of_key_[key] = kActions[a].code;
  }
}

uint8_t KeyLayout::bound_code(int key) const {
  // Guards the table against numbers outside SDL's range, which count as unbound.
  if (key < 0 || key >= SDL_NUM_SCANCODES) return 0;
  return code_of_key_[static_cast<std::size_t>(key)];
}

std::optional<std::size_t> KeyLayout::action_of(int key) const {
  for (std::size_t a = 0; a < kActionCount; ++a)
    if (std::find(keys_[a].begin(), keys_[a].end(), key) != keys_[a].end()) return a;
  return std::nullopt;
}

LayoutReading read_layout_text(const std::string& text, const std::string& file_name) {
  LayoutReading reading;
  LayoutParser(text, file_name, reading).run();
  return reading;
}

std::optional<LayoutReading> read_layout_file(const std::string& path, int& problem) {
  // A regular file of a settings file's size only: a FIFO or an endless
  // device under the name would hang the start.
  std::string text;
  if (!read_game_file(path, kDriverFileLimit, text, problem)) return std::nullopt;
  // Editors on some systems start a text file with a byte order mark.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return read_layout_text(text, path);
}

std::string layout_text(const KeyLayout& layout) {
  std::string out =
      "; VARKO II keys: each action takes one or more SDL key names, with commas\n"
      "; between them. A key not named here keeps to its place on the keyboard.\n";
  const char* section = "";
  for (std::size_t a = 0; a < kActionCount; ++a) {
    // The contents are compared, not the pointers. The empty start makes the first row write its
    // heading, without a blank line before it.
    if (std::string(section) != kActions[a].section) {
      section = kActions[a].section;
      out += std::string(a == 0 ? "" : "\n") + "[" + section + "]\n";
    }
    out += std::string(kActions[a].name) + " =";
    const auto& keys = layout.keys(a);
    // The separator comes before each key, giving "thrust = Up, Keypad 8", while an action without
    // keys ends at the equals sign and reads back as having none.
    for (std::size_t k = 0; k < keys.size(); ++k) out += (k ? ", " : " ") + key_name(keys[k]);
    out += '\n';
  }
  out += "\n[pads]\n; how far a stick must lean before it counts, in per cent\ndead_zone = " +
         std::to_string(layout.dead_zone) + "\n";
  out +=
      "\n[window]\n"
      "; the game's pace in per cent, " +
      std::to_string(kSlowestSpeed) + " to " + std::to_string(kFullSpeed) +
      ", offline (as --speed)\n"
      "speed = " +
      std::to_string(layout.speed) +
      "\n"
      "; reduced: the palette's flashes as soft tints, at most three a second\n"
      "; (as --calm); full: as the game has them\n"
      "flashes = " +
      (layout.calm ? "reduced" : "full") + "\n";
  return out;
}

std::string config_folder() { return player_settings_folder(); }

bool load_layout(const std::string& config_option, KeyLayout& layout) {
  std::string path = config_option;
  if (path.empty()) {
    const std::string folder = config_folder();
    // Without a settings folder there is nothing to read, and the caller's layout stays as it was.
    if (folder.empty()) return true;
    path = path_in(folder, "varko.ini");
  }
  int problem = 0;
  std::optional<LayoutReading> reading = read_layout_file(path, problem);
  if (!reading) {
    const std::string why = game_file_problem_text(problem, kDriverFileLimit);
    // Only a file named by the option is required; a failure with the usual one still lets the run
    // go on.
    if (config_option.empty()) {
      // No file of one's own: today's keys. Something else under the name
      // is said, once, and then today's keys too.
      if (problem != ENOENT)
        std::fprintf(stderr, "varko: %s is not used (%s); the keys are the usual ones\n", shown_text(path).c_str(),
                     why.c_str());
      return true;
    }
    std::fprintf(stderr, "varko: cannot read %s (%s)\n", shown_text(path).c_str(), why.c_str());
    return false;
  }
  // Faulty lines do not fail the load: they are told, and the rest of the file still counts.
  for (const std::string& line : reading->problems) std::fprintf(stderr, "varko: %s\n", line.c_str());
  layout = std::move(reading->layout);
  return true;
}

}  // namespace varko

#include "core/high_score_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/game_file.h"
#include "platform/run_error.h"
#include "platform/screen.h"
#include "platform/shown_text.h"

namespace varko {

namespace {

constexpr const char* kScoreFile = "VARKO.HI";

// Where the file is looked up: the game's name in the folder of its user files.
std::string score_path(const Game& game) { return game.platform.folders.user_file(kScoreFile); }

int error_for(int system_error) {
  switch (system_error) {
    case ENOENT: return kFileNotFound;
    case EACCES:
    case EPERM: return kPermissionDenied;
    case ENOSPC: return kDiskFull;
    case EIO: return kDeviceIoError;
    default: return kPathFileAccessError;
  }
}

// Reads the items of the file one by one, as the game's file input did.
class ItemReader {
 public:
  explicit ItemReader(const std::string& text) : text_(text) {}

  float number() {
    start_item();
    std::size_t begin = at_;
    while (!at_end() && !is_one_of(" ,\r\n")) ++at_;
    float value = number_value(std::string_view(text_).substr(begin, at_ - begin));
    while (!at_end() && text_[at_] == ' ') ++at_;
    if (!at_end() && text_[at_] == ',') {
      ++at_;
    } else {
      line_end();
    }
    return value;
  }

  std::string name() {
    start_item();
    std::size_t begin = at_;
    while (!at_end() && !is_one_of(",\r\n")) ++at_;
    std::string value = text_.substr(begin, at_ - begin);
    if (!at_end() && text_[at_] == ',') {
      ++at_;
    } else {
      line_end();
    }
    return value;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  // A NUL is an ordinary byte of an item: the set is searched by its length,
  // never up to and with its terminator.
  bool is_one_of(std::string_view set) const { return set.find(text_[at_]) != std::string_view::npos; }

  void start_item() {
    while (!at_end() && text_[at_] == ' ') ++at_;
    if (at_end()) raise_error(kInputPastEnd, kScoreFile);
  }

  // CR LF, or a bare CR or LF from a hand-edited file, or LF CR from an
  // editor that puts them the other way round: a CR and an LF next to each
  // other are one line end, whichever comes first. Counted as two, LF CR
  // would read every item after it from the wrong line. Where a line ended
  // by one of them alone is followed by an empty line ended by the other,
  // this reads one line short: the 50th item is then missing, and the file
  // is damaged, never read shifted.
  void line_end() {
    if (at_end() || !is_one_of("\r\n")) return;
    const char other = text_[at_] == '\r' ? '\n' : '\r';
    ++at_;
    if (!at_end() && text_[at_] == other) ++at_;
  }

  // The decimal value at the start of the text; no number at all reads as 0.
  static float number_value(std::string_view text) {
    std::string digits(text);
    const char* start = digits.c_str();
    const char* p = start;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9') && *p != '.') return 0;
    return std::strtof(start, nullptr);
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

// Said once per run: the trouble and what it means for the scores.
void say_once(Game& game, const std::string& message) {
  if (game.score_file.warned) return;
  game.score_file.warned = true;
  std::fprintf(stderr, "varko: %s; the high scores are kept in memory only\n", message.c_str());
  if (game.platform.notice) game.platform.notice("the high scores could not be saved");
}

std::string cannot_write(const std::string& why) {
  return std::string("cannot write ") + kScoreFile + " (" + why + ")";
}
std::string cannot_write(int problem) { return cannot_write(game_file_problem_text(problem)); }

// What stands under the name when it is something other than nothing, a
// regular file or a link to one ("a FIFO", "a link to a device"); "" else.
std::string other_than_a_file(const std::string& path) {
  FileInfo named, target;
  int problem = 0;
  if (!look_at(path, named, problem)) return {};
  if (named.kind == FileKind::kMissing || named.kind == FileKind::kRegular) return {};
  if (named.kind != FileKind::kLink) return file_kind_text(named.kind);
  // A link to itself or in a ring fails to be followed, as one to nothing.
  if (!look_at(path, target, problem, true) || target.kind == FileKind::kMissing) return "a link that leads nowhere";
  return target.kind == FileKind::kRegular ? std::string() : "a link to " + file_kind_text(target.kind);
}

// Moves what holds the name out of the way under the first free .BAD name.
// False when it is still in the way: then it must not be written over, and
// the file is not written at all in this run.
bool keep_bad_file(Game& game) {
  const std::string path = score_path(game);
  FileInfo info;
  int problem = 0;
  if (look_at(path, info, problem) && info.kind == FileKind::kMissing) return true;  // nothing there to keep
  if (info.kind == FileKind::kRegular && mode_forbids_writing(info)) {
    game.score_file.blocked = true;
    say_once(game, std::string(kScoreFile) +
                       " could not be read and is read-only; it is left as it is and not written in this run");
    return false;
  }
  for (int n = 0; n < 1000; ++n) {
    const std::string name = path + ".BAD" + (n == 0 ? std::string() : std::to_string(n));
    // Never over a copy kept before.
    if (move_aside(path, name, problem)) {
      std::fprintf(stderr, "varko: %s could not be read; kept as %s\n", shown_text(path).c_str(),
                   shown_text(name).c_str());
      return true;
    }
    if (problem != EEXIST) break;
  }
  game.score_file.blocked = true;
  say_once(game, std::string("cannot keep the unreadable ") + kScoreFile + " aside; it is not written in this run");
  return false;
}

// The table in what the locked file holds; nothing when it holds no table.
std::optional<HighScoreTable> read_locked(const FileLock& lock) {
  if (!lock.held() || lock.made()) return std::nullopt;
  std::string text;
  int problem = 0;
  if (!lock.read(kScoreFileLimit, text, problem)) return std::nullopt;
  try {
    return parse_high_scores(text);
  } catch (const RunError&) {
    return std::nullopt;
  }
}

// Another program holds the lock past the wait: play goes on with the table
// in memory, and each save tries again. Said once in the run.
void say_busy(Game& game) {
  ScoreFileState& file = game.score_file;
  file.memory_only = true;
  if (file.busy_told) return;
  file.busy_told = true;
  std::fprintf(stderr, "varko: %s is busy (%s); the high scores are kept in memory until a save gets through\n",
               shown_text(score_path(game)).c_str(), game_file_problem_text(kFileBusy).c_str());
}

bool same_entry(const HighScoreTable& a, std::size_t i, const HighScoreTable& b, std::size_t j) {
  return a.score[i] == b.score[j] && a.name[i] == b.name[j] && a.hits[i] == b.hits[j] && a.shots[i] == b.shots[j] &&
         a.stage[i] == b.stage[j];
}

void append_number(std::string& out, float value) {
  out += Screen::number_text(value);
  out += " \r\n";
}

}  // namespace

std::string high_score_text(const HighScoreTable& table) {
  std::string out;
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    append_number(out, table.score[rank]);
    out += table.name[rank];
    out += "\r\n";
    append_number(out, table.hits[rank]);
    append_number(out, table.shots[rank]);
    append_number(out, table.stage[rank]);
  }
  return out;
}

HighScoreTable parse_high_scores(const std::string& text) {
  HighScoreTable table;
  ItemReader reader(text);
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    table.score[rank] = reader.number();
    table.name[rank] = reader.name();
    table.hits[rank] = reader.number();
    table.shots[rank] = reader.number();
    table.stage[rank] = reader.number();
  }
  return table;
}

HighScoreTable merge_new_entries(const HighScoreTable& on_disk, const HighScoreTable& read_before,
                                 const HighScoreTable& mine) {
  HighScoreTable merged = on_disk;
  std::array<bool, 11> matched{};
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    bool known = false;
    for (std::size_t old = 1; old <= 10 && !known; ++old) {
      if (!matched[old] && same_entry(mine, rank, read_before, old)) known = matched[old] = true;
    }
    if (known) continue;
    // New in this run: in at the first rank with a smaller score, as the
    // name entry put it in.
    std::size_t at = 0;
    for (std::size_t r = 1; r <= 10 && at == 0; ++r) {
      if (merged.score[r] < mine.score[rank]) at = r;
    }
    if (at == 0) continue;
    merged.insert(at, mine.score[rank], mine.name[rank], mine.hits[rank], mine.shots[rank], mine.stage[rank]);
  }
  return merged;
}

HighScoreTable peek_high_scores(const Game& game) {
  std::string text;
  if (game.memory_files.active) {
    text = game.memory_files.score_file;
  } else {
    int problem = 0;
    if (!read_game_file(score_path(game), kScoreFileLimit, text, problem)) return HighScoreTable{};
  }
  try {
    return parse_high_scores(text);
  } catch (const RunError&) {
    return HighScoreTable{};
  }
}

void load_high_scores(Game& game) {
  game.counters.file_marker = "OPENVARKO";
  read_high_score_entries(game);
}

void read_high_score_entries(Game& game) {
  if (game.memory_files.active) {
    game.high_scores = parse_high_scores(game.memory_files.score_file);
    game.counters.file_marker.clear();
    return;
  }
  if (game.score_file.memory_only) {
    // The file is behind what the table holds: it is not read again until
    // a save has brought it up to date.
    game.counters.file_marker.clear();
    return;
  }
  std::string text;
  int problem = 0;
  if (!read_game_file(score_path(game), kScoreFileLimit, text, problem))
    raise_error(error_for(problem), std::string(kScoreFile) + ": " + game_file_problem_text(problem, kScoreFileLimit));
  game.high_scores = parse_high_scores(text);
  game.score_file.on_disk = game.high_scores;
  game.counters.file_marker.clear();
}

bool write_default_high_scores(Game& game) {
  game.counters.file_marker.clear();
  game.high_scores = HighScoreTable{};
  if (game.memory_files.active) {
    game.memory_files.score_file = high_score_text(game.high_scores);
    return true;
  }
  ScoreFileState& file = game.score_file;
  file.on_disk = HighScoreTable{};
  if (file.blocked) return false;
  // A FIFO, a device, a folder, a socket or a link to nothing under the name
  // is not the game's: it stays exactly as it is, and the table lives in
  // memory for the run.
  if (const std::string what = other_than_a_file(score_path(game)); !what.empty()) {
    file.blocked = true;
    file.memory_only = true;
    say_once(game, std::string(kScoreFile) + " is " + what + ", not a file; it is left as it is");
    return false;
  }
  FileLock lock(score_path(game));
  if (lock.take(true, file.lock_wait_ms) == FileLock::Outcome::kBusy) {
    say_busy(game);
    return false;
  }
  // Another game may have mended it while this one waited for the lock.
  if (auto mended = read_locked(lock)) {
    game.high_scores = *mended;
    file.on_disk = *mended;
    return true;
  }
  if (!lock.made() && !keep_bad_file(game)) {
    file.memory_only = true;
    return false;
  }
  int problem = 0;
  if (!write_file_atomically(score_path(game), high_score_text(game.high_scores), WriteOptions{}, problem)) {
    file.memory_only = true;
    say_once(game, cannot_write(problem));
    return false;
  }
  return true;
}

void save_high_scores(Game& game) {
  // Written once, from final keys: a game played again after a rewind has
  // saved this table already.
  game.platform.clock.settle();
  if (!game.platform.clock.first_final()) return;
  if (game.memory_files.active) {
    game.memory_files.score_file = high_score_text(game.high_scores);
    return;
  }
  ScoreFileState& file = game.score_file;
  if (file.blocked) return;  // said when it was found
  const auto fail = [&](const std::string& why) {
    file.memory_only = true;
    // Told at each failed save: each holds a game that is not on disk.
    file.warned = true;
    std::fprintf(stderr, "varko: %s; the high scores are kept in memory only\n", cannot_write(why).c_str());
  };
  FileLock lock(score_path(game));
  switch (lock.take(true, file.lock_wait_ms)) {
    case FileLock::Outcome::kBusy: return say_busy(game);
    case FileLock::Outcome::kNotRegular: return fail(game_file_problem_text(lock.problem()));
    case FileLock::Outcome::kHeld:
    case FileLock::Outcome::kUnlockable: break;  // without locks, as where there are none
  }
  const FileInfo* old = nullptr;
  if (lock.held() && !lock.made()) {
    if (mode_forbids_writing(lock.info())) return fail("the file is read-only");
    old = &lock.info();
  }
  HighScoreTable table = game.high_scores;
  if (auto now = read_locked(lock)) {
    // What another game saved meanwhile stays; this run's new entries go in.
    if (!(*now == file.on_disk)) table = merge_new_entries(*now, file.on_disk, game.high_scores);
  } else if (lock.held() && !lock.made()) {
    // Damaged since it was read: kept aside like any unreadable file.
    if (!keep_bad_file(game)) {
      file.memory_only = true;
      return;
    }
    old = nullptr;
  }
  const std::string text = high_score_text(table);
  int problem = 0;
  if (!write_file_atomically(score_path(game), text, WriteOptions{false, old}, problem))
    return fail(game_file_problem_text(problem));
  game.high_scores = table;
  // As the next reader sees it: a hand-made value need not read back as it
  // was written, and is no change made by another game.
  try {
    file.on_disk = parse_high_scores(text);
  } catch (const RunError&) {
    file.on_disk = table;
  }
  file.memory_only = false;
}

void remove_stale_temporaries(const GameFolders& folders) {
  const int64_t started = file_clock_now();
  sweep_stale_temporaries(folders.user, started);
  // Only in folders of the game's own: what a link or a mount puts under
  // their names is someone else's.
  for (const char* below : {"replays", "screenshots"}) {
    OwnFolder folder;
    int problem = 0;
    if (folder.open(folders.user, below, false, problem)) sweep_stale_temporaries(folder.path(), started);
  }
}

}  // namespace varko

#include "core/high_score_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/game_file.h"
#include "platform/quit_signal.h"
#include "platform/run_error.h"
#include "platform/screen.h"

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
  bool is_one_of(const char* set) const { return std::strchr(set, text_[at_]) != nullptr; }

  void start_item() {
    while (!at_end() && text_[at_] == ' ') ++at_;
    if (at_end()) raise_error(kInputPastEnd, kScoreFile);
  }

  // CR LF, or a bare CR or LF from a hand-edited file.
  void line_end() {
    if (!at_end() && text_[at_] == '\r') ++at_;
    if (!at_end() && text_[at_] == '\n') ++at_;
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

// The file's own permission bits say whether its user may write it; root is
// held to them too, so that a file made read-only for everyone stays as it is.
bool mode_forbids_writing(const struct stat& info) {
  if (::geteuid() == 0) return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  if (info.st_uid == ::geteuid()) return (info.st_mode & S_IWUSR) == 0;
  if (info.st_gid == ::getegid()) return (info.st_mode & S_IWGRP) == 0;
  return (info.st_mode & S_IWOTH) == 0;
}

// The advisory lock on "VARKO.HI" around one read-merge-write, so that two
// games saving into one folder see each other's entries. The file is
// replaced by a rename, so a lock is only good while the name still leads to
// the locked file; otherwise it is taken again on the new one.
class ScoreFileLock {
 public:
  explicit ScoreFileLock(std::string path) : path_(std::move(path)) {}
  ScoreFileLock(const ScoreFileLock&) = delete;
  ScoreFileLock& operator=(const ScoreFileLock&) = delete;
  ~ScoreFileLock() {
    if (fd_ < 0) return;
    // The empty file made for the lock goes again unless a table replaced it.
    struct stat named {};
    if (made_ && ::stat(path_.c_str(), &named) == 0 && named.st_dev == info_.st_dev && named.st_ino == info_.st_ino)
      ::unlink(path_.c_str());
    ::close(fd_);
  }

  // Locks the regular file the name leads to, making an empty one when there
  // is none (the lock needs something to hold), or the lock is left out when
  // it cannot be had (no descriptor left, a file system without locks).
  // False only when something other than a regular file holds the name.
  bool take(bool wait, bool create = true) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      int problem = 0;
      int fd = open_game_file(path_, problem);
      bool made = false;
      if (fd < 0 && problem == ENOENT && create) {
        fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;  // another game made it first, or a dangling link
        made = fd >= 0;
        problem = errno;
      }
      if (fd < 0) {
        problem_ = problem;
        return problem != kNotRegularFile;
      }
      while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        // A signal to quit, no locks here, or (not waiting) someone saving.
        // Then the save goes on without the lock, as where there are none.
        const int why = errno;
        if (why == EINTR && !quit_signalled()) continue;
        ::close(fd);
        if (made) ::unlink(path_.c_str());
        busy_ = why == EWOULDBLOCK || why == EINTR;
        return true;
      }
      struct stat held {};
      struct stat named {};
      if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        fd_ = fd;
        made_ = made && held.st_size == 0;
        info_ = held;
        return true;
      }
      ::close(fd);  // replaced while waiting: lock the new one
    }
    return true;
  }

  bool held() const { return fd_ >= 0; }
  bool busy() const { return busy_; }
  int fd() const { return fd_; }
  // Made empty here for the lock: nothing stood there before.
  bool made() const { return made_; }
  const struct stat& info() const { return info_; }
  int problem() const { return problem_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool made_ = false;
  bool busy_ = false;
  int problem_ = 0;
  struct stat info_ {};
};

// Writes the whole file beside the old one and renames it over it, so that
// the old table stays whole until the new one is safely on disk. The new
// file takes the old one's mode and, where it may, its owner.
bool write_file(const std::string& path, const std::string& bytes, const struct stat* old, int& problem) {
  std::string temp_text = path + ".XXXXXX";
  char* temp_name = temp_text.data();
  int fd = ::mkstemp(temp_name);
  if (fd < 0) {
    problem = errno;
    return false;
  }
  if (old != nullptr) {
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
    ::fchmod(fd, old->st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }

  int failure = 0;
  std::size_t done = 0;
  while (done < bytes.size() && failure == 0) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && std::rename(temp_name, path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp_name);
    problem = failure;
    return false;
  }
  return true;
}

// Moves what holds the name out of the way under the first free .BAD name.
// False when it is still in the way: then it must not be written over, and
// the file is not written at all in this run.
bool keep_bad_file(Game& game) {
  const std::string path = score_path(game);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return true;  // nothing there to keep
  if (S_ISREG(info.st_mode) && mode_forbids_writing(info)) {
    game.score_file.blocked = true;
    say_once(game, std::string(kScoreFile) +
                       " could not be read and is read-only; it is left as it is and not written in this run");
    return false;
  }
  for (int n = 0; n < 1000; ++n) {
    std::string name = path + ".BAD" + (n == 0 ? std::string() : std::to_string(n));
    if (::lstat(name.c_str(), &info) == 0 || errno != ENOENT) continue;
    if (std::rename(path.c_str(), name.c_str()) != 0) break;
    std::fprintf(stderr, "varko: %s could not be read; kept as %s\n", path.c_str(), name.c_str());
    return true;
  }
  game.score_file.blocked = true;
  say_once(game, std::string("cannot keep the unreadable ") + kScoreFile + " aside; it is not written in this run");
  return false;
}

// The table in what the locked file holds; nothing when it holds no table.
std::optional<HighScoreTable> read_locked(const ScoreFileLock& lock) {
  if (!lock.held() || lock.made() || ::lseek(lock.fd(), 0, SEEK_SET) != 0) return std::nullopt;
  std::string text;
  int problem = 0;
  if (!read_open_game_file(lock.fd(), kScoreFileLimit, text, problem)) return std::nullopt;
  try {
    return parse_high_scores(text);
  } catch (const RunError&) {
    return std::nullopt;
  }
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
  ScoreFileLock lock(score_path(game));
  lock.take(true);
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
  if (!write_file(score_path(game), high_score_text(game.high_scores), nullptr, problem)) {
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
  ScoreFileLock lock(score_path(game));
  if (!lock.take(true)) return fail(game_file_problem_text(lock.problem()));
  const struct stat* old = nullptr;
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
  if (!write_file(score_path(game), text, old, problem)) return fail(game_file_problem_text(problem));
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

void remove_stale_score_temporaries(const GameFolders& folders) {
  const std::time_t started = std::time(nullptr);
  // Under the lock no other game is in the middle of a save; when another
  // one holds it, its temporary file is no stale one.
  ScoreFileLock lock(folders.user_file(kScoreFile));
  if (!lock.take(false, false) || lock.busy()) return;
  DIR* folder = ::opendir(folders.user.c_str());
  if (folder == nullptr) return;
  const std::string prefix = std::string(kScoreFile) + ".";
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    // The names the save makes: the prefix and six letters or digits; the
    // kept copies (.BAD, .BAD1...) are never among them.
    if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0 || name.rfind(prefix + "BAD", 0) == 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    struct stat info {};
    const std::string path = folders.user_file(name);
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_mtime >= started) continue;
    ::unlink(path.c_str());
  }
  ::closedir(folder);
}

}  // namespace varko

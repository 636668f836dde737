#include "core/high_score_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

void say_once(Game& game, const std::string& message) {
  if (game.counters.score_file_warned) return;
  game.counters.score_file_warned = true;
  std::fprintf(stderr, "varko: %s; the high scores are kept in memory only\n", message.c_str());
}

// Writes the whole file beside the old one and renames it over it, so that
// the old table stays whole until the new one is safely on disk.
bool write_file(Game& game, const std::string& bytes) {
  const std::string path = score_path(game);
  std::string temp_text = path + ".XXXXXX";
  char* temp_name = temp_text.data();
  int fd = ::mkstemp(temp_name);
  if (fd < 0) {
    say_once(game, "cannot write " + path + " (" + std::strerror(errno) + ")");
    return false;
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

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
    say_once(game, "cannot write " + path + " (" + std::strerror(failure) + ")");
    return false;
  }
  return true;
}

// Moves an existing file out of the way under the first free .BAD name.
// False when it is still in the way: then it must not be written over.
bool keep_bad_file(Game& game) {
  const std::string path = score_path(game);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return true;  // nothing there to keep
  for (int n = 0; n < 1000; ++n) {
    std::string name = path + ".BAD" + (n == 0 ? std::string() : std::to_string(n));
    if (::lstat(name.c_str(), &info) == 0 || errno != ENOENT) continue;
    if (std::rename(path.c_str(), name.c_str()) != 0) break;
    std::fprintf(stderr, "varko: %s could not be read; kept as %s\n", path.c_str(), name.c_str());
    return true;
  }
  say_once(game, "cannot keep the unreadable " + path + " aside");
  return false;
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

void load_high_scores(Game& game) {
  game.counters.file_marker = "OPENVARKO";
  read_high_score_entries(game);
}

void read_high_score_entries(Game& game) {
  std::FILE* file = std::fopen(score_path(game).c_str(), "rb");
  if (file == nullptr) raise_error(error_for(errno), kScoreFile);
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  bool failed = std::ferror(file) != 0;
  int read_error = errno;
  std::fclose(file);
  if (failed) raise_error(error_for(read_error == 0 ? EIO : read_error), kScoreFile);
  game.high_scores = parse_high_scores(text);
  game.counters.file_marker.clear();
}

bool write_default_high_scores(Game& game) {
  game.counters.file_marker.clear();
  game.high_scores = HighScoreTable{};
  if (!keep_bad_file(game)) return false;
  return write_file(game, high_score_text(game.high_scores));
}

void save_high_scores(Game& game) { write_file(game, high_score_text(game.high_scores)); }

}  // namespace varko

#include "backends/timeline/game_recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/game.h"
#include "platform/game_file.h"
#include "platform/pacing.h"

namespace varko {

namespace {

bool is_digits(const std::string& text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                     text.begin() + static_cast<std::ptrdiff_t>(from + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// YYYYMMDD-HHMMSS-<mode>.txt, nothing else.
bool is_replay_name(const std::string& name) {
  if (!is_digits(name, 0, 8) || name.size() < 16 || name[8] != '-' || !is_digits(name, 9, 6) || name[15] != '-')
    return false;
  const std::string rest = name.substr(16);
  return rest == "cpu.txt" || rest == "duel.txt" || rest == "team.txt";
}

std::string result_text(const Game& game) {
  const std::string& mode = game.menu.game_mode;
  const bool player_alive = game.battle.player.life > 0;
  if (mode == "ON") {
    return "Head vs CPU, stage " + std::to_string(static_cast<long>(game.battle.stage)) + ", score " +
           std::to_string(static_cast<long>(game.battle.score));
  }
  if (mode == "OFF") return std::string("Head vs Head, player ") + (player_alive ? "1" : "2") + " wins";
  return std::string("Head & CPU vs Head, ") + (player_alive ? "player 1 wins" : "player 2 and the computer win");
}

// Writes the whole file beside its place and moves it there, so that a
// half-written replay never shows and nothing of the same name is replaced.
int write_new_file(const std::string& folder, const std::string& name, const std::string& text) {
  std::string temp = folder + "/.replay-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  int failure = 0;
  std::size_t done = 0;
  while (done < text.size() && failure == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (failure == 0 && ::fsync(fd) != 0 && errno != EINVAL) failure = errno;
  ::fchmod(fd, 0644);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && !move_aside(temp, folder + "/" + name, failure) && failure == 0) failure = EEXIST;
  if (failure != 0) ::unlink(temp.c_str());
  return failure;
}

}  // namespace

std::string replays_folder(const std::string& user_folder) {
  return (user_folder.empty() ? std::string(".") : user_folder) + "/replays";
}

std::string mode_word(const std::string& game_mode) {
  if (game_mode == "ON") return "cpu";
  if (game_mode == "OFF") return "duel";
  return "team";
}

std::vector<std::string> replay_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!is_replay_name(name)) continue;
    struct stat info {};
    if (::lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void prune_replays(const std::string& folder, int keep) {
  const std::vector<std::string> names = replay_names(folder);
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
  if (names.size() <= kept) return;
  for (std::size_t k = 0; k + kept < names.size(); ++k) ::unlink((folder + "/" + names[k]).c_str());
}

std::optional<std::string> newest_replay(const std::string& user_folder) {
  const std::string folder = replays_folder(user_folder);
  const std::vector<std::string> names = replay_names(folder);
  if (names.empty()) return std::nullopt;
  return folder + "/" + names.back();
}

GameRecorder::GameRecorder(std::string user_folder, VirtualClock& timeline)
    : folder_(replays_folder(user_folder)), timeline_(timeline) {}

void GameRecorder::game_started(const Game& game) {
  in_game_ = true;
  started_at_ = timeline_.now();
  started_wall_ = std::time(nullptr);
  mode_ = mode_word(game.menu.game_mode);
}

void GameRecorder::game_over(const Game& game) {
  if (!in_game_) return;
  // The replay ends at the first poll of the title that follows.
  const double now = timeline_.now();
  save(game, result_text(game), recorder_.ending(now, now + pacing::kDisplayFrame / 2, true));
}

void GameRecorder::session_ended(const Game& game, double previous, double now, bool quit) {
  if (!in_game_) return;
  const std::string how = quit ? "the window was closed" : "left by Esc";
  std::string result = mode_ == "cpu" ? "Head vs CPU, stage " + std::to_string(static_cast<long>(game.battle.stage)) +
                                            ", score " + std::to_string(static_cast<long>(game.battle.score))
                       : game.menu.game_mode == "OFF" ? "Head vs Head"
                                                      : "Head & CPU vs Head";
  save(game, result + ", " + how, recorder_.ending(previous, now, quit));
}

void GameRecorder::save(const Game&, const std::string& result, const std::string& ending) {
  in_game_ = false;
  if (!recorder_.started()) return;
  char start_line[64];
  std::snprintf(start_line, sizeof start_line, "start %.6f\n", started_at_ * 1000.0);
  const std::string text = "# game: " + result + "\n" + start_line + recorder_.text() + ending;

  int failure = 0;
  if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) failure = errno;
  // Two games begun within one second (a fast replay of a session) take the
  // next free second, which keeps the names in the order of the games.
  std::string name;
  for (int later = 0; failure == 0 && later < 60; ++later) {
    const std::time_t when = started_wall_ + later;
    char stamp[32];
    std::tm local{};
    localtime_r(&when, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    name = std::string(stamp) + "-" + mode_ + ".txt";
    failure = write_new_file(folder_, name, text);
    if (failure != EEXIST) break;
    failure = 0;
  }
  if (failure != 0) {
    // The game goes on without its replay; saying so once is enough.
    if (!warned_) {
      std::fprintf(stderr, "varko: cannot keep the replay %s/%s (%s); the game goes on\n", folder_.c_str(),
                   name.c_str(), std::strerror(failure));
    }
    warned_ = true;
    return;
  }
  last_saved_ = folder_ + "/" + name;
  prune_replays(folder_, kReplaysKept);
}

}  // namespace varko

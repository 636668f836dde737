#include "backends/timeline/game_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/game.h"
#include "platform/game_file.h"
#include "platform/game_folders.h"
#include "platform/pacing.h"
#include "platform/shown_text.h"
#include "platform/system.h"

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
  const GameMode mode = game.menu.mode();
  const bool player_alive = game.battle.player.life > 0;
  if (mode == GameMode::kHeadVsCpu) {
    return "Head vs CPU, stage " + std::to_string(static_cast<long>(game.battle.stage)) + ", score " +
           std::to_string(static_cast<long>(game.battle.score));
  }
  if (mode == GameMode::kHeadVsHead) return std::string("Head vs Head, player ") + (player_alive ? "1" : "2") + " wins";
  return std::string("Head & CPU vs Head, ") + (player_alive ? "player 1 wins" : "player 2 and the computer win");
}

// The game's mode, with the stage and score against the computer.
std::string mode_text(const Game& game) {
  if (game.menu.mode() == GameMode::kHeadVsCpu)
    return "Head vs CPU, stage " + std::to_string(static_cast<long>(game.battle.stage)) + ", score " +
           std::to_string(static_cast<long>(game.battle.score));
  return game.menu.mode() == GameMode::kHeadVsHead ? "Head vs Head" : "Head & CPU vs Head";
}

// What every replay the game keeps starts with: a folder's other files are
// never taken for one.
constexpr const char* kReplayFirstLine = "# game: ";

// Written whole beside its place and linked there, so that a half-written
// replay never shows and nothing of the same name is replaced.
int write_new_file(const OwnFolder& folder, const std::string& name, const std::string& text) {
  int problem = 0;
  return write_file_atomically(path_in(folder.path(), name), text, WriteOptions{true, nullptr}, problem) ? 0 : problem;
}

// One of the game's own replays: its name, a regular file, its first line.
bool is_own_replay(const OwnFolder& folder, const std::string& name, FileInfo& info) {
  int problem = 0;
  if (!is_replay_name(name) || !folder.look_at(name, info, problem) || info.kind != FileKind::kRegular) return false;
  std::string start;
  const std::size_t size = std::char_traits<char>::length(kReplayFirstLine);
  return folder.read_start(name, size, start, problem) && start == kReplayFirstLine;
}

void prune_in(const OwnFolder& folder, int keep, const std::string& just_written) {
  // Oldest first by when they were written: a name can say any date.
  struct Replay {
    int64_t modified;
    std::string name;
  };
  std::vector<Replay> replays;
  std::vector<std::string> names;
  int problem = 0;
  folder.names(names, problem);
  for (const std::string& name : names) {
    FileInfo info;
    if (name != just_written && is_own_replay(folder, name, info)) replays.push_back({info.modified, name});
  }
  // The one just written counts among those kept.
  const std::size_t kept = static_cast<std::size_t>(std::max(keep - (just_written.empty() ? 0 : 1), 0));
  if (replays.size() <= kept) return;
  std::sort(replays.begin(), replays.end(), [](const Replay& a, const Replay& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
  });
  for (std::size_t k = 0; k + kept < replays.size(); ++k) folder.remove(replays[k].name, problem);
}

}  // namespace

std::string replays_folder(const std::string& user_folder) {
  return path_in(user_folder.empty() ? std::string(".") : user_folder, kReplaysName);
}

std::string mode_word(GameMode mode) {
  if (mode == GameMode::kHeadVsCpu) return "cpu";
  if (mode == GameMode::kHeadVsHead) return "duel";
  return "team";
}

std::vector<std::string> replay_names(const std::string& folder) {
  std::vector<std::string> names, all;
  int problem = 0;
  folder_names(folder, all, problem);
  for (const std::string& name : all) {
    FileInfo info;
    if (is_replay_name(name) && look_at(path_in(folder, name), info, problem) && info.kind == FileKind::kRegular)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool prune_replays(const std::string& user_folder, int keep, const std::string& just_written, int& problem) {
  OwnFolder folder;
  if (!folder.open(user_folder, kReplaysName, false, problem)) return false;
  prune_in(folder, keep, just_written);
  return true;
}

std::optional<std::string> newest_replay(const std::string& user_folder) {
  const std::string folder = replays_folder(user_folder);
  const std::vector<std::string> names = replay_names(folder);
  if (names.empty()) return std::nullopt;
  return path_in(folder, names.back());
}

GameRecorder::GameRecorder(std::string user_folder, VirtualClock& timeline)
    : user_folder_(std::move(user_folder)), folder_(replays_folder(user_folder_)), timeline_(timeline) {}

void GameRecorder::game_started(const Game& game) {
  in_game_ = true;
  started_at_ = timeline_.now();
  started_wall_ = std::time(nullptr);
  mode_ = mode_word(game.menu.mode());
}

void GameRecorder::game_over(const Game& game) {
  if (!in_game_) return;
  // The replay ends at the first poll of the title that follows.
  const double now = timeline_.now();
  save(game, result_text(game), recorder_.ending(now, now + pacing::kDisplayFrame / 2, true));
}

void GameRecorder::game_broken_off(const Game& game) {
  if (!in_game_) return;
  const double now = timeline_.now();
  save(game, mode_text(game) + ", broken off", recorder_.ending(now, now + pacing::kDisplayFrame / 2, true));
}

void GameRecorder::session_ended(const Game& game, double previous, double now, Ending how) {
  if (!in_game_) return;
  const bool quit = how == Ending::kClosed;
  const char* what = quit ? "the window was closed" : how == Ending::kBrokenOff ? "broken off" : "left by Esc";
  save(game, mode_text(game) + ", " + what, recorder_.ending(previous, now, quit));
}

void GameRecorder::save(const Game&, const std::string& result, const std::string& ending) {
  in_game_ = false;
  if (!recorder_.started()) return;
  char start_line[64];
  std::snprintf(start_line, sizeof start_line, "start %.6f\n", started_at_ * 1000.0);
  const std::string text = "# game: " + result + "\n" + start_line + recorder_.text() + ending;

  // Only into a folder of the game's own, and only from it are old ones
  // removed: what a link or a mount puts under the name is someone else's.
  OwnFolder folder;
  int failure = 0;
  if (!folder.open(user_folder_, kReplaysName, true, failure) && !warned_) {
    if (failure == kFolderIsLink || failure == kFolderMounted) {
      std::fprintf(stderr,
                   "varko: keeps no replays in %s (%s); nothing there is written or removed; the game goes on\n",
                   shown_text(folder_).c_str(), game_file_problem_text(failure).c_str());
    } else {
      std::fprintf(stderr, "varko: cannot keep the replay in %s (%s); the game goes on\n", shown_text(folder_).c_str(),
                   game_file_problem_text(failure).c_str());
    }
  }
  if (!folder.is_open()) {
    warned_ = true;
    return;
  }
  // Two games begun within one second (a fast replay of a session) take the
  // next free second, which keeps the names in the order of the games.
  std::string name;
  for (int later = 0; later < 60; ++later) {
    const std::time_t when = started_wall_ + later;
    char stamp[32];
    const std::tm local = local_time(when);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    name = std::string(stamp) + "-" + mode_ + ".txt";
    failure = write_new_file(folder, name, text);
    if (failure != EEXIST) break;
    failure = 0;
  }
  if (failure != 0) {
    // The game goes on without its replay; saying so once is enough.
    if (!warned_) {
      std::fprintf(stderr, "varko: cannot keep the replay %s (%s); the game goes on\n",
                   shown_text(path_in(folder_, name)).c_str(), game_file_problem_text(failure).c_str());
    }
    warned_ = true;
    return;
  }
  last_saved_ = path_in(folder_, name);
  prune_in(folder, kReplaysKept, name);
}

}  // namespace varko

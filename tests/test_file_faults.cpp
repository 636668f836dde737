// The game's files under bad luck: unreadable, cut short, full of garbage,
// a folder in the way, a full disk, no file to be had, a kill in the middle
// of a save. Whatever happens the game goes on, says so once, and no stored
// entry is lost without a copy kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backends/app_options.h"
#include "backends/headless/headless_main.h"
#include "core/control.h"
#include "core/error_trap.h"
#include "core/high_score_file.h"
#include "platform/game_file.h"
#include "platform/run_error.h"
#include "shell/start_up.h"
#include "tests/hostile_files.h"
#include "tests/rig.h"
#include "tests/shell_fixture.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::put_file;

HighScoreTable table_of(int seed) {
  HighScoreTable table;
  const char* names[] = {"", "KIM", "VARKO", "", "ABCDEFGHIJKL", "Q", "ACE", "ZZ", "PILOT", "", "XY"};
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    table.score[rank] = static_cast<float>(seed * 10000 + 5000 - 400 * static_cast<int>(rank));
    table.name[rank] = names[rank];
    table.hits[rank] = static_cast<float>(seed + 40 - static_cast<int>(rank));
    table.shots[rank] = static_cast<float>(seed + 90 - 2 * static_cast<int>(rank));
    table.stage[rank] = static_cast<float>(seed + 12 - static_cast<int>(rank));
  }
  return table;
}

const HighScoreTable kEmptyTable{};
const std::string kDefaultFile = high_score_text(kEmptyTable);

// A game's entry put in as the name entry does: at the first rank with a
// smaller score.
HighScoreTable with_entry(HighScoreTable table, float score, const std::string& name) {
  std::size_t at = 1;
  while (at <= 10 && !(table.score[at] < score)) ++at;
  if (at > 10) return table;
  for (std::size_t r = 10; r > at; --r) {
    table.score[r] = table.score[r - 1];
    table.name[r] = table.name[r - 1];
    table.hits[r] = table.hits[r - 1];
    table.shots[r] = table.shots[r - 1];
    table.stage[r] = table.stage[r - 1];
  }
  table.score[at] = score;
  table.name[at] = name;
  table.hits[at] = table.shots[at] = 0;
  table.stage[at] = 3;
  return table;
}

// How many times `what` stands in `text`.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The names in the current folder other than the score file and its kept copies.
std::vector<std::string> strays() {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name != "VARKO.HI" && name.rfind("VARKO.HI.BAD", 0) != 0) out.push_back(name);
  }
  return out;
}

bool running_as_root() { return ::geteuid() == 0; }

class FileFaults : public testing::InTempFolder {
 protected:
  testing::Rig rig;
  Game& game = rig.game;

  // The main loop's reading of the table, under the armed trap; returns what it said.
  std::string load_as_the_main_loop_does() {
    game.counters.trap_armed = true;
    ::testing::internal::CaptureStderr();
    try {
      trap_step(game, "reading VARKO.HI", [&] {
        game.counters.file_marker = "OPENVARKO";
        load_high_scores(game);
        game.counters.file_marker.clear();
      });
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    return ::testing::internal::GetCapturedStderr();
  }

  // Runs `body` in a child process with stderr going to a pipe; the child's
  // exit status (0 when body returns, 3 when it throws) and what it said.
  struct ChildResult {
    int status = -1;
    std::string said;
  };
  static ChildResult in_child(const std::function<void()>& body) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      ::dup2(pipe_fds[1], 2);
      int code = 0;
      try {
        body();
      } catch (...) {
        code = 3;
      }
      std::fflush(stderr);
      ::_exit(code);
    }
    ::close(pipe_fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
      result.said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }
};

// What is no file at all under the name (a folder, a FIFO, a socket, a
// device, a link to one of these or to nothing) is someone else's: it stays
// exactly as it is, nothing is moved or made in its place, and the table
// lives in memory for the run, its new games with it. One message says why.
TEST_F(FileFaults, WhatIsNoFileUnderTheNameIsLeftAsItIsAndTheTableLivesInMemory) {
  const struct {
    const char* kind;  // as the message names it
    void (*make)(const fs::path& path, const fs::path& folder);
  } cases[] = {
      {"a folder", testing::make_folder},
      {"a FIFO", testing::make_fifo},
      {"a socket", testing::make_socket},
      {"a link to a device", testing::make_device},
      {"a link to a FIFO", testing::make_link_to_fifo},
      {"a link that leads nowhere", testing::make_dangling_link},
      // ELOOP: refused even to root, like a link to nothing.
      {"a link that leads nowhere", testing::make_unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    c.make(fs::current_path() / "VARKO.HI", fs::current_path());
    const std::string before = testing::listing(".");
    game.score_file = ScoreFileState{};
    game.high_scores = table_of(1);
    std::string said = load_as_the_main_loop_does();
    EXPECT_EQ(game.high_scores, HighScoreTable{});
    EXPECT_EQ(game.counters.file_marker, "");
    // A game ends with a new entry; the next pass of the main loop keeps it.
    game.high_scores = with_entry(HighScoreTable{}, 700, "NEW");
    ::testing::internal::CaptureStderr();
    save_high_scores(game);
    said += ::testing::internal::GetCapturedStderr();
    said += load_as_the_main_loop_does();
    EXPECT_EQ(game.high_scores, with_entry(HighScoreTable{}, 700, "NEW"));
    EXPECT_EQ(testing::listing("."), before);
    EXPECT_EQ(said, std::string("varko: VARKO.HI is ") + c.kind +
                        ", not a file; it is left as it is; the high scores are kept in memory only\n");
  }
}

TEST_F(FileFaults, AScoreFileWithoutReadPermissionIsKeptAndReplaced) {
  if (running_as_root()) GTEST_SKIP() << "root reads a file whatever its permissions; the damaged files stand in";
  const std::string full = high_score_text(table_of(1));
  put_file("VARKO.HI", full);
  fs::permissions("VARKO.HI", fs::perms::none);
  const std::string said = load_as_the_main_loop_does();
  EXPECT_EQ(game.high_scores, HighScoreTable{});
  EXPECT_EQ(file_bytes("VARKO.HI"), kDefaultFile);
  fs::permissions("VARKO.HI.BAD", fs::perms::owner_read);
  EXPECT_EQ(file_bytes("VARKO.HI.BAD"), full);
  EXPECT_EQ(count_of(said, "VARKO.HI.BAD"), 1) << said;
}

// Every prefix of a full file: either it still reads, and then nothing but
// the last item can differ (the end of the file ends an item), or it is
// replaced and kept byte for byte.
TEST_F(FileFaults, AFileCutShortAtAnyByteIsReadOrKept) {
  const HighScoreTable full_table = table_of(1);
  const std::string full = high_score_text(full_table);
  ASSERT_EQ(count_of(full, "\r\n"), 50);
  for (std::size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE("cut at byte " + std::to_string(length));
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    const std::string cut = full.substr(0, length);
    put_file("VARKO.HI", cut);
    game.high_scores = HighScoreTable{};
    const std::string said = load_as_the_main_loop_does();
    if (fs::exists("VARKO.HI.BAD")) {
      EXPECT_EQ(file_bytes("VARKO.HI.BAD"), cut);
      EXPECT_EQ(file_bytes("VARKO.HI"), kDefaultFile);
      EXPECT_EQ(game.high_scores, HighScoreTable{});
      EXPECT_EQ(count_of(said, "VARKO.HI.BAD"), 1) << said;
    } else {
      EXPECT_EQ(file_bytes("VARKO.HI"), cut);
      HighScoreTable expected = full_table;
      expected.stage[10] = game.high_scores.stage[10];
      EXPECT_EQ(game.high_scores, expected);
      EXPECT_GE(length, full.size() - 4) << "an early cut must not read as a whole table";
      EXPECT_EQ(said, "");
    }
    EXPECT_EQ(game.counters.file_marker, "");
    EXPECT_TRUE(strays().empty());
  }
}

TEST_F(FileFaults, GarbageIsReadAsTheReaderSeesItOrKept) {
  const std::string cases[] = {
      std::string(300, '\0'),
      std::string("\xff\xfe V\0A\0R\0K\0O\0", 13),  // UTF-16
      std::string(5000, '\n'),
      "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25\r\n",
      "KIM\r\n",
      std::string(100000, 'x'),
  };
  for (const std::string& garbage : cases) {
    SCOPED_TRACE(garbage.substr(0, 20));
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    put_file("VARKO.HI", garbage);
    bool readable = true;
    HighScoreTable expected;
    try {
      expected = parse_high_scores(garbage);
    } catch (const RunError&) {
      readable = false;
    }
    load_as_the_main_loop_does();
    if (readable) {
      EXPECT_EQ(game.high_scores, expected);
      EXPECT_EQ(file_bytes("VARKO.HI"), garbage);
    } else {
      EXPECT_EQ(game.high_scores, HighScoreTable{});
      EXPECT_EQ(file_bytes("VARKO.HI.BAD"), garbage);
      EXPECT_EQ(file_bytes("VARKO.HI"), kDefaultFile);
    }
  }
}

// A save that cannot be done leaves the old file whole, is told once, and
// leaves no half-written file behind; the table in memory stays.
struct SaveFault {
  const char* label;
  std::function<void()> before;  // in the child, before the saves
  bool old_file = true;          // an old VARKO.HI is there to survive
};

void no_more_files() {
  // Every descriptor from the lowest free one on is refused: no file can be
  // opened or made, whoever runs the game.
  const int lowest = ::dup(0);
  ::close(lowest);
  rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void disk_full() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{100, 100};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Line ends of every kind and their mixes: a table is read as it was
// written, or it is damaged and kept aside whole; a save never writes a table
// read from the wrong lines. A CR and an LF next to each other are one line
// end either way round, so a line ended by one alone that is followed by an
// empty line ended by the other reads one line short: that file is damaged.
TEST_F(FileFaults, NoLineEndGarblesATable) {
  const HighScoreTable table = table_of(1);  // two empty names among eight
  // The file of `scores` with each line's end chosen by its place in an entry
  // (0 the score ... 4 the stage) and whether the line is empty.
  const auto with_ends = [](const HighScoreTable& scores, const char* (*end)(int place, bool empty)) {
    const std::string game_text = high_score_text(scores);
    std::string text;
    int line = 0;
    for (std::size_t at = 0; at < game_text.size(); ++line) {
      const std::size_t cr = game_text.find("\r\n", at);
      text += game_text.substr(at, cr - at) + end(line % 5, cr == at);
      at = cr + 2;
    }
    return text;
  };
  const struct {
    const char* label;
    const HighScoreTable* scores;
    const char* (*end)(int place, bool empty);
    bool read;
  } cases[] = {
      {"CR LF, as the game writes it", &table, [](int, bool) { return "\r\n"; }, true},
      {"LF", &table, [](int, bool) { return "\n"; }, true},
      {"CR", &table, [](int, bool) { return "\r"; }, true},
      {"LF CR", &table, [](int, bool) { return "\n\r"; }, true},
      {"LF CR among CR LF, LF and CR", &table,
       [](int place, bool) {
         const char* ends[] = {"\n\r", "\r\n", "\n", "\r", "\n\r"};
         return ends[place];
       },
       true},
      {"ten empty entries, LF CR", &kEmptyTable, [](int, bool) { return "\n\r"; }, true},
      {"LF, and an empty line ended by CR", &table, [](int, bool empty) { return empty ? "\r" : "\n"; }, false},
      {"CR, and an empty line ended by LF", &table, [](int, bool empty) { return empty ? "\n" : "\r"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    game.score_file = ScoreFileState{};
    const std::string text = with_ends(*c.scores, c.end);
    put_file("VARKO.HI", text);
    const std::string said = load_as_the_main_loop_does();
    const HighScoreTable expected = c.read ? *c.scores : HighScoreTable{};
    EXPECT_EQ(game.high_scores, expected);
    if (c.read) {
      EXPECT_EQ(file_bytes("VARKO.HI"), text) << "read as it stands";
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(file_bytes("VARKO.HI.BAD"), text);
      EXPECT_EQ(count_of(said, "VARKO.HI.BAD"), 1) << said;
    }
    // A game's new entry goes into the table as it was read.
    game.high_scores = with_entry(game.high_scores, 9000, "NEW");
    save_high_scores(game);
    EXPECT_EQ(file_bytes("VARKO.HI"), high_score_text(with_entry(expected, 9000, "NEW")));
    if (!c.read) {
      EXPECT_EQ(file_bytes("VARKO.HI.BAD"), text) << "the copy stays";
    }
    EXPECT_TRUE(strays().empty());
  }
}

TEST_F(FileFaults, ASaveThatCannotBeWrittenLeavesTheOldFileWhole) {
  const SaveFault faults[] = {
      {"the disk is full", disk_full},
      {"no file can be made", no_more_files},
      {"a folder holds the name", [] { fs::create_directories("VARKO.HI/inside"); }, false},
  };
  const std::string old_file = high_score_text(table_of(1));
  // Bound here: with no descriptor left, the sanitizers cannot check the
  // fixture's type through `this`.
  Game& g = game;
  for (const SaveFault& fault : faults) {
    SCOPED_TRACE(fault.label);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    if (fault.old_file) put_file("VARKO.HI", old_file);
    const auto result = in_child([&] {
      (void)g.platform.clock.now();  // the host's type checked while descriptors are to be had
      fault.before();
      g.high_scores = table_of(2);
      save_high_scores(g);
      save_high_scores(g);
      if (!(g.high_scores == table_of(2))) ::_exit(4);
    });
    EXPECT_EQ(result.status, 0) << result.said;
    // Each failed save holds a game that is not on disk: each is told.
    EXPECT_EQ(count_of(result.said, "cannot write VARKO.HI"), 2) << result.said;
    if (fault.old_file) {
      EXPECT_EQ(file_bytes("VARKO.HI"), old_file);
    } else {
      EXPECT_TRUE(fs::is_directory("VARKO.HI/inside"));
    }
    EXPECT_TRUE(strays().empty());
  }
}

TEST_F(FileFaults, ASaveIntoAReadOnlyFolderLeavesTheOldFileWhole) {
  if (running_as_root()) GTEST_SKIP() << "root writes into a read-only folder; the refused descriptors stand in";
  const std::string old_file = high_score_text(table_of(1));
  put_file("VARKO.HI", old_file);
  fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
  const auto result = in_child([&] {
    game.high_scores = table_of(2);
    save_high_scores(game);
    save_high_scores(game);
  });
  fs::permissions(".", fs::perms::owner_all);
  EXPECT_EQ(result.status, 0) << result.said;
  EXPECT_EQ(count_of(result.said, "cannot write VARKO.HI"), 2) << result.said;
  EXPECT_EQ(file_bytes("VARKO.HI"), old_file);
}

// The repair inside the trap under the same faults: the unreadable file is
// still kept, the game goes on with empty entries.
TEST_F(FileFaults, ARepairThatCannotWriteStillKeepsTheBadFile) {
  const SaveFault faults[] = {
      {"the disk is full", disk_full},
      {"no file can be made", no_more_files},
  };
  const std::string cut = high_score_text(table_of(1)).substr(0, 150);
  for (const SaveFault& fault : faults) {
    SCOPED_TRACE(fault.label);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    put_file("VARKO.HI", cut);
    Game& g = game;
    const auto result = in_child([&] {
      // The sanitizer checks a virtual call's type with a descriptor of its
      // own the first time it sees it: make the host's first call while
      // descriptors are still to be had.
      (void)g.platform.clock.now();
      fault.before();
      g.high_scores = table_of(2);
      g.counters.trap_armed = true;
      for (int pass = 0; pass < 3; ++pass) {  // three passes of the main loop
        trap_step(g, "reading VARKO.HI", [&] {
          g.counters.file_marker = "OPENVARKO";
          load_high_scores(g);
          g.counters.file_marker.clear();
        });
        if (!(g.high_scores == HighScoreTable{}) || !g.counters.file_marker.empty()) ::_exit(4);
      }
    });
    EXPECT_EQ(result.status, 0) << result.said;
    EXPECT_EQ(file_bytes("VARKO.HI.BAD"), cut);
    EXPECT_FALSE(fs::exists("VARKO.HI.BAD1")) << "a missing file is nothing to keep";
    EXPECT_LE(count_of(result.said, "cannot write"), 1) << result.said;
    EXPECT_TRUE(strays().empty());
  }
}

// Killed at any moment of a save, the file holds the old table or the new,
// whole, never a mix of the two.
TEST_F(FileFaults, AKillDuringASaveLeavesTheOldTableOrTheNew) {
  const HighScoreTable tables[2] = {table_of(1), table_of(2)};
  const std::string texts[2] = {high_score_text(tables[0]), high_score_text(tables[1])};
  put_file("VARKO.HI", texts[0]);
  std::mt19937 random(20240601);
  int seen[2] = {0, 0};
  constexpr int kKills = 120;
  for (int kill = 0; kill < kKills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::dup2(::open("/dev/null", O_WRONLY), 2);
      for (int k = 0;; ++k) {
        load_high_scores(game);  // as each pass of the main loop does
        game.high_scores = tables[(k + 1) % 2];
        save_high_scores(game);
        (void)!::write(ready[1], "x", 1);  // one more save done
      }
    }
    ::close(ready[1]);
    // One, two or three whole saves first, however slow the machine is, so
    // that both tables have been on disk; then a kill at any moment.
    for (int done = 0; done <= kill % 3; ++done) {
      char byte;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);

    const std::string now = file_bytes("VARKO.HI");
    ASSERT_TRUE(now == texts[0] || now == texts[1]) << "after kill " << kill << ":\n" << now;
    ++seen[now == texts[1] ? 1 : 0];
    HighScoreTable loaded;
    ASSERT_NO_THROW(loaded = parse_high_scores(now));
    EXPECT_TRUE(loaded == tables[0] || loaded == tables[1]);
  }
  // The kills fell while both tables were being written.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

// "VARKO.CFG" that cannot be opened or read ends the start with one report
// naming it; the file is left as it was.
TEST_F(FileFaults, AnUnreadableSoundConfigurationEndsTheStart) {
  fs::create_directory("DATA");
  put_file("DATA/RESOURCE.005", "");
  put_file("DATA/RESOURCE.006", "");
  struct Case {
    const char* label;
    std::function<void()> make;
    bool root_reads;  // root reads it all the same
  };
  const Case cases[] = {
      {"a folder in its place", [] { fs::create_directory("VARKO.CFG"); }, false},
      {"a link to itself", [] { fs::create_symlink("VARKO.CFG", "VARKO.CFG"); }, false},
      {"a link that leads nowhere", [] { fs::create_symlink("gone/VARKO.CFG", "VARKO.CFG"); }, false},
      {"no read permission",
       [] {
         put_file("VARKO.CFG", std::string("\x05\x00\x01\x00", 4));
         fs::permissions("VARKO.CFG", fs::perms::none);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.root_reads && running_as_root()) continue;
    fs::remove_all("VARKO.CFG");
    c.make();
    testing::Rig fresh;
    std::string said;
    try {
      start_up(fresh.game);
      ADD_FAILURE() << "the start went on";
    } catch (const RunError& error) {
      said = error.what();
    }
    EXPECT_EQ(count_of(said, "VARKO.CFG"), 1) << said;
    EXPECT_TRUE(fresh.sound.named("sound_driver_load").empty());
    EXPECT_TRUE(fs::is_symlink("VARKO.CFG") || fs::exists("VARKO.CFG"));
    EXPECT_FALSE(fs::exists("gone"));
  }
}

// No name free to keep the damaged file under: it stays where it is, the file
// is not written in this run, and the table in memory is what counts.
TEST_F(FileFaults, WithNoBackupNameFreeTheDamagedFileIsNeverWritten) {
  const std::string damaged = high_score_text(table_of(1)).substr(0, 150);
  put_file("VARKO.HI", damaged);
  put_file("VARKO.HI.BAD", "kept");
  for (int n = 1; n < 1000; ++n) put_file("VARKO.HI.BAD" + std::to_string(n), "kept");
  std::string said = load_as_the_main_loop_does();
  EXPECT_EQ(game.high_scores, HighScoreTable{});
  EXPECT_EQ(count_of(said, "not written in this run"), 1) << said;

  // A game ends with a new entry: the save leaves the file alone, and says
  // nothing more.
  game.high_scores.score[1] = 900;
  game.high_scores.name[1] = "KIM";
  ::testing::internal::CaptureStderr();
  save_high_scores(game);
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "");
  // The next pass of the main loop keeps the table as it stands.
  said += load_as_the_main_loop_does();
  EXPECT_EQ(game.high_scores.name[1], "KIM");
  EXPECT_EQ(file_bytes("VARKO.HI"), damaged);
  EXPECT_EQ(file_bytes("VARKO.HI.BAD999"), "kept");
  EXPECT_EQ(said, "");
}

// A save that fails keeps the table in memory through the next passes of the
// main loop, each failure is told, and the first save that works writes it.
TEST_F(FileFaults, TheTableInMemoryStandsUntilASaveSucceeds) {
  put_file("VARKO.HI", high_score_text(table_of(1)));
  const auto result = in_child([&] {
    load_as_the_main_loop_does();
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit full{100, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &full);
    game.high_scores = with_entry(game.high_scores, 99999, "NEW");
    const HighScoreTable mine = game.high_scores;
    save_high_scores(game);
    load_as_the_main_loop_does();
    if (!(game.high_scores == mine)) ::_exit(4);  // the entry did not vanish
    save_high_scores(game);
    ::setrlimit(RLIMIT_FSIZE, &old);
    save_high_scores(game);
    load_as_the_main_loop_does();
    if (!(game.high_scores == mine)) ::_exit(5);
  });
  EXPECT_EQ(result.status, 0) << result.said;
  EXPECT_EQ(count_of(result.said, "cannot write VARKO.HI"), 2) << result.said;
  EXPECT_EQ(parse_high_scores(file_bytes("VARKO.HI")).name[1], "NEW");
}

// A save keeps the file's mode; a file its mode makes read-only is not
// written, even by root.
TEST_F(FileFaults, ASaveKeepsTheModeAndLeavesAReadOnlyFileAlone) {
  const std::string old_file = high_score_text(table_of(1));
  for (auto mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perms::owner_read | fs::perms::owner_write}) {
    put_file("VARKO.HI", old_file);
    fs::permissions("VARKO.HI", mode);
    load_as_the_main_loop_does();
    game.high_scores.score[1] += 1;
    save_high_scores(game);
    EXPECT_EQ(fs::status("VARKO.HI").permissions(), mode);
    EXPECT_EQ(parse_high_scores(file_bytes("VARKO.HI")), game.high_scores);
  }
  if (running_as_root()) {
    // The owner stays too, where the game may keep it.
    ASSERT_EQ(::chown("VARKO.HI", 4321, 4321), 0);
    load_as_the_main_loop_does();
    game.high_scores.score[1] += 1;
    save_high_scores(game);
    struct stat info {};
    ASSERT_EQ(::stat("VARKO.HI", &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4321u);
    fs::remove("VARKO.HI");
  }

  put_file("VARKO.HI", old_file);
  const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions("VARKO.HI", read_only);
  load_as_the_main_loop_does();
  game.high_scores.score[1] += 1;
  const HighScoreTable mine = game.high_scores;
  ::testing::internal::CaptureStderr();
  save_high_scores(game);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(said, "cannot write VARKO.HI (the file is read-only)"), 1) << said;
  fs::permissions("VARKO.HI", fs::perms::owner_read);
  EXPECT_EQ(file_bytes("VARKO.HI"), old_file);
  EXPECT_EQ(game.high_scores, mine);
  fs::permissions("VARKO.HI", fs::perms::owner_all);
}

// What writes killed in the middle left behind goes at the start; nothing
// else does, least of all the player's own copies of the score file.
TEST_F(FileFaults, StaleTemporariesAreRemovedAtTheStart) {
  fs::create_directory("DATA");
  fs::create_directory("replays");
  fs::create_directory("screenshots");
  put_file("VARKO.HI", high_score_text(table_of(1)));
  const auto an_hour = std::chrono::hours(1);
  const auto age = [](const char* name, std::chrono::hours by) {
    fs::last_write_time(name, fs::file_time_type::clock::now() + by);
  };
  const char* stale[] = {".varko-part-a1B2c3.VARKO.HI", "replays/.varko-part-Qw3rty.20240101-101010-cpu.txt",
                         "screenshots/.varko-part-000000.shot-0001.png"};
  for (const char* name : stale) {
    put_file(name, "stale");
    age(name, -an_hour);
  }
  const char* kept[] = {"VARKO.HI.backup", "VARKO.HI.old123", "VARKO.HI.a1B2c3", "VARKO.HI.BAD123",
                        ".varko-part-zZ9yY8.VARKO.HI"};
  for (const char* name : kept) {
    put_file(name, "the player's, or another game's");
    age(name, -an_hour);
  }
  age(".varko-part-zZ9yY8.VARKO.HI", an_hour);  // newer than the run: another game's
  fs::create_directory(".varko-part-dir123.x");
  fs::create_symlink("VARKO.HI", ".varko-part-lnk123.x");
  testing::Rig fresh;
  ::testing::internal::CaptureStderr();
  start_up(fresh.game);
  ::testing::internal::GetCapturedStderr();
  for (const char* name : stale) EXPECT_FALSE(fs::exists(name)) << name;
  for (const char* name : kept) EXPECT_EQ(file_bytes(name), "the player's, or another game's") << name;
  EXPECT_TRUE(fs::is_directory(".varko-part-dir123.x"));
  EXPECT_TRUE(fs::is_symlink(".varko-part-lnk123.x"));
}

// Every call to the system that a save makes fails in turn, with a full disk
// or an I/O error: the file holds the old table or the new one, whole, the
// table in memory stands, and nothing is left lying about.
int g_failing_call = 0;  // the number of the call to fail, counted from 1
int g_calls = 0;
int g_error = 0;
std::vector<std::string> g_seen;  // the calls, by name, in their order
int fail_the_chosen_call(const char* call) {
  g_seen.emplace_back(call);
  return ++g_calls == g_failing_call ? g_error : 0;
}

TEST_F(FileFaults, AFailureAtAnyCallOfASaveLosesNothing) {
  const std::string old_text = high_score_text(table_of(1));
  for (const int error : {ENOSPC, EIO}) {
    bool reached = true;
    int calls = 0;
    for (int call = 1; reached; ++call) {
      calls = call;
      SCOPED_TRACE("call " + std::to_string(call) + " fails with " + std::strerror(error));
      for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
      put_file("VARKO.HI", old_text);
      testing::Rig fresh;
      Game& g = fresh.game;
      g.high_scores = g.score_file.on_disk = table_of(1);
      g.high_scores = with_entry(g.high_scores, 99999, "NEW");
      const HighScoreTable mine = g.high_scores;
      g_calls = 0;
      g_seen.clear();
      g_failing_call = call;
      g_error = error;
      set_file_fault_hook(fail_the_chosen_call);
      ::testing::internal::CaptureStderr();
      save_high_scores(g);
      const std::string said = ::testing::internal::GetCapturedStderr();
      set_file_fault_hook(nullptr);
      reached = g_calls >= call;
      const std::string now = file_bytes("VARKO.HI");
      EXPECT_TRUE(now == old_text || now == high_score_text(mine)) << now;
      EXPECT_EQ(g.high_scores, mine);
      if (now == old_text) {
        EXPECT_EQ(count_of(said, "VARKO.HI"), 1) << said;
      }
      EXPECT_TRUE(strays().empty());
      if (!reached) {
        EXPECT_EQ(now, high_score_text(mine)) << "no fault: the save went through";
      }
    }
    // Looked at, locked, read, made, written, synced, closed, moved, and the
    // folder synced after the move: each failed once.
    EXPECT_GE(calls, 8);
    const auto at = [](const char* call) { return std::find(g_seen.begin(), g_seen.end(), call) - g_seen.begin(); };
    for (const char* call : {"lock", "write", "fsync", "close"}) EXPECT_LT(at(call), at("rename")) << call;
    EXPECT_LT(at("fsync folder"), static_cast<std::ptrdiff_t>(g_seen.size())) << "the folder is never synced";
    EXPECT_GT(at("fsync folder"), at("rename")) << "the folder is synced before the move";
  }
}

// Every call to the system in a headless run with --gif fails in turn, with
// a full disk or an I/O error: the clip is the one a run without faults
// makes, or whatever stood under its name before, untouched (the old clip,
// or nothing), and the run then says so once and exits with 1.
TEST_F(FileFaults, AClipThatFailsLeavesTheOldOne) {
  // A table of its own: the run writes no file but the clip.
  put_file("run.txt", "score 1 100 0 0 1 ACE\nwait 300\n");
  AppOptions options;
  options.headless = true;
  options.script = "run.txt";
  options.gif = "clip.gif";
  options.folders.data = VARKO_DATA_DIR;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(run_headless(options), 0);
  ::testing::internal::GetCapturedStderr();
  const std::string whole = file_bytes("clip.gif");
  ASSERT_EQ(whole.substr(0, 6), "GIF89a");
  const std::string old_clip = "GIF89a, the old clip";
  for (const bool old_there : {true, false}) {
    for (const int error : {ENOSPC, EIO}) {
      bool reached = true;
      int calls = 0;
      for (int call = 1; reached; ++call) {
        SCOPED_TRACE(std::string(old_there ? "over the old clip" : "where there was none") + ": call " +
                     std::to_string(call) + " fails with " + std::strerror(error));
        fs::remove("clip.gif");
        if (old_there) put_file("clip.gif", old_clip);
        g_calls = 0;
        g_failing_call = call;
        g_error = error;
        set_file_fault_hook(fail_the_chosen_call);
        ::testing::internal::CaptureStderr();
        const int status = run_headless(options);
        const std::string said = ::testing::internal::GetCapturedStderr();
        set_file_fault_hook(nullptr);
        reached = g_calls >= call;
        const std::string now = fs::exists("clip.gif") ? file_bytes("clip.gif") : "(none)";
        const std::string before = old_there ? old_clip : "(none)";
        if (now != whole) {
          EXPECT_TRUE(now == before) << now.size() << " bytes, " << whole.size() << " when whole";
          // 2 when it was the script that could not be read.
          EXPECT_NE(status, 0) << said;
          if (status == 1) {
            EXPECT_EQ(count_of(said, "clip.gif"), 1) << said;
          }
        }
        calls = call;
        for (const std::string& name : strays()) EXPECT_TRUE(name == "clip.gif" || name == "run.txt") << name;
      }
      // Looked at, made, written, synced, closed, moved, besides the reads.
      EXPECT_GE(calls, 6);
    }
  }
}

// A program that holds the score file's lock and never lets go (stopped,
// hung) holds up neither the start nor the saves: the game plays on with the
// table in memory, says so once, and a save after the lock is gone writes it.
TEST_F(FileFaults, ALockHeldByAnotherProgramHoldsNothingUp) {
  const std::string old_text = high_score_text(table_of(1));
  put_file("VARKO.HI", old_text);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open("VARKO.HI", O_RDONLY);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    char byte;
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  game.score_file.lock_wait_ms = 100;
  const auto result = in_child([&] {
    fs::create_directory("DATA");
    start_up(game);
    load_as_the_main_loop_does();
    game.high_scores = with_entry(game.high_scores, 99999, "NEW");
    save_high_scores(game);
    load_as_the_main_loop_does();
    if (game.high_scores.name[1] != "NEW") ::_exit(4);  // the entry stands in memory
    save_high_scores(game);
  });
  EXPECT_EQ(result.status, 0) << result.said;
  EXPECT_EQ(count_of(result.said, "VARKO.HI is busy"), 1) << result.said;
  EXPECT_EQ(file_bytes("VARKO.HI"), old_text);

  // A damaged file to repair, under the same lock: the repair waits no
  // longer than a save.
  put_file("VARKO.HI", old_text.substr(0, 100));
  const auto repair = in_child([&] {
    std::fputs(load_as_the_main_loop_does().c_str(), stderr);
    if (!(game.high_scores == HighScoreTable{})) ::_exit(4);
  });
  EXPECT_EQ(repair.status, 0) << repair.said;
  EXPECT_EQ(count_of(repair.said, "VARKO.HI is busy"), 1) << repair.said;
  EXPECT_EQ(file_bytes("VARKO.HI"), old_text.substr(0, 100));

  ASSERT_EQ(::write(done[1], "x", 1), 1);
  ::waitpid(holder, nullptr, 0);
  put_file("VARKO.HI", old_text);
  load_as_the_main_loop_does();
  game.high_scores = with_entry(game.high_scores, 99999, "NEW");
  game.score_file.memory_only = true;
  save_high_scores(game);
  EXPECT_EQ(parse_high_scores(file_bytes("VARKO.HI")).name[1], "NEW");
}

// Every close fails, the start-up sweep's too: nothing waits for ever.
TEST_F(FileFaults, FailedClosesHoldNothingUp) {
  fs::create_directory("DATA");
  put_file("VARKO.CFG", "");
  put_file("VARKO.HI", high_score_text(table_of(1)));
  put_file(".varko-part-a1B2c3.VARKO.HI", "stale");
  fs::last_write_time(".varko-part-a1B2c3.VARKO.HI", fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto run = testing::run_bounded(
      [&] {
        set_file_fault_hook([](const char* call) { return std::strcmp(call, "close") == 0 ? EIO : 0; });
        ::dup2(::open("/dev/null", O_WRONLY), 2);
        try {
          testing::Rig fresh;
          start_up(fresh.game);
          load_high_scores(fresh.game);
          fresh.game.high_scores = with_entry(fresh.game.high_scores, 99999, "NEW");
          save_high_scores(fresh.game);
          save_high_scores(fresh.game);
          return 0;
        } catch (...) {
          return 3;
        }
      },
      60);
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(file_bytes("VARKO.HI"), high_score_text(table_of(1)));
}

// A hand-made value that does not read back as it was written (a number too
// big for the table) is no change by another game: saves write the table.
TEST_F(FileFaults, ValuesThatDoNotReadBackAreNoOtherGamesEntries) {
  std::string text = high_score_text(table_of(1));
  text.replace(text.find(" 40 "), 4, " 55" + std::string(60, '3') + " ");
  put_file("VARKO.HI", text);
  load_as_the_main_loop_does();
  const HighScoreTable loaded = game.high_scores;
  save_high_scores(game);
  game.high_scores = with_entry(game.high_scores, 99999, "NEW");
  save_high_scores(game);
  EXPECT_EQ(game.high_scores, with_entry(loaded, 99999, "NEW"));
  EXPECT_EQ(file_bytes("VARKO.HI"), high_score_text(game.high_scores));
}

// Two games that end at once in one folder keep both their entries.
TEST_F(FileFaults, TwoGamesSavingAtOnceKeepBothEntries) {
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    put_file("VARKO.HI", high_score_text(HighScoreTable{}));
    // Both have read the file before either saves: the worst moment.
    int loaded[2], go[2];
    ASSERT_EQ(::pipe(loaded), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
      pids[k] = ::fork();
      if (pids[k] == 0) {
        ::close(loaded[0]);
        ::close(go[1]);
        load_as_the_main_loop_does();
        game.high_scores =
            with_entry(game.high_scores, static_cast<float>(1000 + 100 * k + trial), k == 0 ? "KIM" : "ACE");
        (void)!::write(loaded[1], "x", 1);
        char byte;
        (void)!::read(go[0], &byte, 1);
        save_high_scores(game);
        ::_exit(0);
      }
    }
    ::close(loaded[1]);
    ::close(go[0]);
    char bytes[2];
    ASSERT_EQ(::read(loaded[0], bytes, 1), 1);
    ASSERT_EQ(::read(loaded[0], bytes + 1, 1), 1);
    ASSERT_EQ(::write(go[1], "xx", 2), 2);
    ::close(loaded[0]);
    ::close(go[1]);
    for (pid_t pid : pids) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const HighScoreTable saved = parse_high_scores(file_bytes("VARKO.HI"));
    EXPECT_EQ(saved.name[1], "ACE");
    EXPECT_EQ(saved.name[2], "KIM");
    EXPECT_EQ(saved.score[3], 0);
    EXPECT_TRUE(strays().empty());
  }
}

}  // namespace
}  // namespace varko

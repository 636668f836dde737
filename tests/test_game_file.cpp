// The one writer of the game's files: whatever stands under the target, and
// whichever call fails, the target is the old file or the new one, whole,
// nothing else is touched and nothing of the game's is left lying about.
#include "platform/game_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostile_files.h"
#include "tests/shell_fixture.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::put_file;

// The names in the current folder that the test did not make.
std::vector<std::string> names_here() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets the lists be compared whole.
  std::sort(names.begin(), names.end());
  return names;
}

class GameFile : public testing::InTempFolder {
 protected:
  void TearDown() override {
    // The hook outlives a single test, so it is taken out here, before the base class tears down,
    // even when a test stopped early.
    set_file_fault_hook(nullptr);
    testing::InTempFolder::TearDown();
  }
};

TEST_F(GameFile, OnlyARegularFileOrNothingIsReplaced) {
  struct Case {
    const char* label;
    // A plain function pointer, so lambdas without captures and the shared helpers fit in one
    // table.
    void (*make)(const fs::path& path, const fs::path& folder);
    bool written;
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&, const fs::path&) {}, true},
      {"a regular file", [](const fs::path& p, const fs::path&) { put_file(p, "old"); }, true},
      {"a link to a regular file",
       [](const fs::path& p, const fs::path& f) {
         put_file(f / "elsewhere", "theirs");
         fs::create_symlink(f / "elsewhere", p);
       },
       false},
      {"a link that leads nowhere", [](const fs::path& p, const fs::path& f) { fs::create_symlink(f / "gone", p); },
       false},
      {"a FIFO", testing::make_fifo, false},
      {"a link to a FIFO", testing::make_link_to_fifo, false},
      {"a folder", testing::make_folder, false},
      {"a device (a link to /dev/full)", testing::make_device, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs an empty folder because the names are compared whole. remove_all takes a
    // link away and not what it leads to, so the device case loses only its link.
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
    const fs::path folder = fs::current_path();
    c.make(folder / "target", folder);
    // Names and type are noted before the write, so a refused one can be shown to leave no
    // temporary and the same kind of entry.
    const auto before = names_here();
    const mode_t type = testing::type_at("target");
    int problem = 0;
    const bool wrote = write_file_atomically("target", "new bytes", WriteOptions{}, problem);
    EXPECT_EQ(wrote, c.written) << game_file_problem_text(problem);
    EXPECT_EQ(names_here(), c.written ? std::vector<std::string>{"target"} : before);
    if (c.written) {
      EXPECT_EQ(file_bytes("target"), "new bytes");
    } else {
      EXPECT_EQ(problem, kNotRegularFile);
      EXPECT_EQ(testing::type_at("target"), type) << "left as it was";
    }
    // Only the link case makes this file. A writer that followed the link would have put the new
    // bytes here.
    if (fs::exists("elsewhere")) {
      EXPECT_EQ(file_bytes("elsewhere"), "theirs");
    }
    // Writing through the dangling link would have created its destination.
    EXPECT_FALSE(fs::exists("gone"));
  }
}

TEST_F(GameFile, ANewFileTakesTheUmaskAndAReplacedOneKeepsItsMode) {
  // With umask 027 a mode of 0666 comes out as 0640. A temporary's private 0600 carried over to
  // the target would fail the check below.
  const mode_t old_mask = ::umask(027);
  int problem = 0;
  ASSERT_TRUE(write_file_atomically("fresh", "x", WriteOptions{}, problem));
  ::umask(old_mask);
  EXPECT_EQ(fs::status("fresh").permissions(), fs::perms(0640));

  put_file("kept", "old");
  // 0604 is not what the usual umasks give a new file, so finding it afterwards shows that it was
  // carried over from the old one.
  fs::permissions("kept", fs::perms(0604));
  FileInfo old;
  ASSERT_TRUE(look_at("kept", old, problem));
  // The options hold a pointer to the old file's info, so that object must outlive the call.
  ASSERT_TRUE(write_file_atomically("kept", "new", WriteOptions{false, &old}, problem));
  EXPECT_EQ(fs::status("kept").permissions(), fs::perms(0604));
  EXPECT_EQ(file_bytes("kept"), "new");
}

TEST_F(GameFile, ANewOnlyFileNeverTakesATakenName) {
  put_file("taken", "someone's");
  int problem = 0;
  EXPECT_FALSE(write_file_atomically("taken", "mine", WriteOptions{true, nullptr}, problem));
  EXPECT_EQ(problem, EEXIST);
  EXPECT_EQ(file_bytes("taken"), "someone's");

  // Taken while it was being written.
  AtomicFile file;
  // The name is still free here, so begin succeeds; it is taken before finish. A check made only
  // at the start, or a plain rename at the end, would overwrite the other file.
  ASSERT_TRUE(file.begin("late", WriteOptions{true, nullptr}, problem));
  file.write("mine");
  put_file("late", "first");
  EXPECT_FALSE(file.finish(problem));
  EXPECT_EQ(problem, EEXIST);
  EXPECT_EQ(file_bytes("late"), "first");
  // The temporary must be gone as soon as finish fails, since the AtomicFile is still alive here.
  EXPECT_EQ(names_here(), (std::vector<std::string>{"late", "taken"}));
}

// Every call of a write made to fail in turn: the old file stays byte for
// byte and no temporary is left.
TEST_F(GameFile, AFailureAtAnyCallLeavesTheOldFileWhole) {
  // Static, because a lambda passed as a plain function pointer cannot capture locals but can read
  // these.
  static const char* failing_call = nullptr;
  static int failing_error = 0;
  set_file_fault_hook(
      [](const char* call) { return failing_call && std::strcmp(call, failing_call) == 0 ? failing_error : 0; });
  for (const char* call : {"lstat", "open", "write", "fsync", "close", "rename"}) {
    for (const int error : {ENOSPC, EIO}) {
      SCOPED_TRACE(std::string(call) + " fails with " + std::strerror(error));
      put_file("target", "old");
      // Armed only after the old file is in place and disarmed right after the write, so that the
      // checks and the next round's setup run without faults. A null name makes the hook return 0
      // for every call.
      failing_call = call;
      failing_error = error;
      int problem = 0;
      EXPECT_FALSE(write_file_atomically("target", std::string(5000, 'n'), WriteOptions{}, problem));
      failing_call = nullptr;
      EXPECT_EQ(problem, error);
      EXPECT_EQ(file_bytes("target"), "old");
      EXPECT_EQ(names_here(), std::vector<std::string>{"target"});
    }
  }
}

TEST_F(GameFile, ADroppedFileLeavesNothing) {
  put_file("target", "old");
  {
    // The scope ends without finish, so the destructor has to remove the temporary.
    AtomicFile file;
    int problem = 0;
    ASSERT_TRUE(file.begin("target", WriteOptions{}, problem));
    file.write("half");
    EXPECT_EQ(names_here().size(), 2u) << "the temporary beside it";
  }
  EXPECT_EQ(names_here(), std::vector<std::string>{"target"});
  EXPECT_EQ(file_bytes("target"), "old");
}

// Only what a killed run of the game left goes: its own names, regular
// files, older than this run, that no running writer holds.
TEST_F(GameFile, TheSweepTakesOnlyTheGamesOwnStaleTemporaries) {
  // A negative offset puts the file before the sweep's cutoff, a positive one after it.
  const auto age = [](const char* name, std::chrono::hours by) {
    fs::last_write_time(name, fs::file_time_type::clock::now() + by);
  };
  const auto hour = std::chrono::hours(1);
  put_file(".varko-part-a1B2c3.VARKO.HI", "stale");
  age(".varko-part-a1B2c3.VARKO.HI", -hour);
  put_file(".varko-part-zZ9yY8.shot.png", "newer than the run");
  age(".varko-part-zZ9yY8.shot.png", hour);
  put_file(".varko-part-held01.clip.gif", "a running writer's");
  age(".varko-part-held01.clip.gif", -hour);
  // These two have well-formed names, so only their being no regular files spares them.
  fs::create_directory(".varko-part-dir123.x");
  fs::create_symlink("VARKO.HI", ".varko-part-lnk123.x");
  // Near misses: old enough to go and regular, so only their names can save them.
  for (const char* mine : {"VARKO.HI.backup", "VARKO.HI.old123", ".varko-notes", ".varko-part-ab.x"}) {
    put_file(mine, "the player's own");
    age(mine, -hour);
  }
  // The writer lives in another process: a lock of this one's own would be
  // shared with the sweep's.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t writer = ::fork();
  // The child ends with _exit, so it never returns into the test framework or flushes buffers
  // copied from the parent.
  if (writer == 0) {
    const int fd = ::open(".varko-part-held01.clip.gif", O_RDONLY);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    char byte;
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  // Blocks until the child has its lock; without this the sweep could run first and find the file
  // unheld.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // The cutoff is the present moment, standing for the start of this run: files dated an hour back
  // are stale, the one an hour ahead is not.
  sweep_stale_temporaries(".", file_clock_now());
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  ::waitpid(writer, nullptr, 0);
  // Of all the files made above, only the a1B2c3 one is missing.
  EXPECT_EQ(names_here(),
            (std::vector<std::string>{".varko-notes", ".varko-part-ab.x", ".varko-part-dir123.x",
                                      ".varko-part-held01.clip.gif", ".varko-part-lnk123.x",
                                      ".varko-part-zZ9yY8.shot.png", "VARKO.HI.backup", "VARKO.HI.old123"}));
}

// Another process holds the lock and never lets go: the wait ends.
TEST_F(GameFile, ALockHeldElsewhereIsWaitedForABoundedTime) {
  put_file("locked", "theirs");
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  // The same handshake as in the sweep test: lock, report, then wait to be let go.
  if (holder == 0) {
    const int fd = ::open("locked", O_RDONLY);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    char byte;
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  {
    FileLock lock("locked");
    EXPECT_EQ(lock.take(true, 100), FileLock::Outcome::kBusy);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.problem(), kFileBusy);
  }
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  ::waitpid(holder, nullptr, 0);
  // The child's exit closed its descriptor and so dropped the lock. Because waitpid has returned,
  // this take cannot race with it.
  FileLock lock("locked");
  EXPECT_EQ(lock.take(true, 100), FileLock::Outcome::kHeld);
  std::string bytes;
  int problem = 0;
  EXPECT_TRUE(lock.read(100, bytes, problem));
  EXPECT_EQ(bytes, "theirs");

  // Nothing there: an empty file holds the lock and goes with it.
  {
    // The lock made this file itself, so leaving the scope must remove it; "locked" was there
    // before.
    FileLock made("new");
    EXPECT_EQ(made.take(true, 100), FileLock::Outcome::kHeld);
    EXPECT_TRUE(made.made());
  }
  EXPECT_FALSE(fs::exists("new"));
  fs::create_directory("folder");
  FileLock folder("folder");
  EXPECT_EQ(folder.take(true, 100), FileLock::Outcome::kNotRegular);
}

TEST_F(GameFile, AScriptThroughAPipeComesOrTheWaitEnds) {
  // A FIFO nobody writes to: a plain blocking open would hang here for good, so the reader has to
  // give up by itself.
  ASSERT_EQ(::mkfifo("silent", 0600), 0);
  std::string bytes;
  int problem = 0;
  EXPECT_FALSE(read_script_source("silent", 1000, 100, bytes, problem));
  EXPECT_EQ(problem, kNothingToRead);

  ASSERT_EQ(::mkfifo("talking", 0600), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    // Opening for writing waits until a reader has the FIFO open, so it does not matter which
    // process gets there first.
    const int fd = ::open("talking", O_WRONLY);
    (void)!::write(fd, "wait 1\n", 7);
    ::usleep(50000);
    (void)!::write(fd, "quit\n", 5);
    ::_exit(0);
  }
  // The script comes in two pieces 50 ms apart. A reader content with the first would return only
  // "wait 1", so it must go on until the writer closes. The longer wait leaves room for a slow
  // child.
  EXPECT_TRUE(read_script_source("talking", 1000, 10000, bytes, problem)) << game_file_problem_text(problem);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(bytes, "wait 1\nquit\n");

  fs::create_directory("folder");
  EXPECT_FALSE(read_script_source("folder", 1000, 100, bytes, problem));
  EXPECT_EQ(problem, EISDIR);
}

}  // namespace
}  // namespace varko

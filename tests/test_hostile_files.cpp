// Whatever stands under the names of the game's files (a FIFO, a device, a
// folder, a file that never ends) the game neither hangs nor swamps its
// memory, and touches nothing it was not asked to write. Each run is the
// program itself, in a folder of its own, under a guard time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backends/net/online_session.h"
#include "tests/hostile_files.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using testing::Bounded;
using testing::Hostile;
using testing::hostile_files;
using testing::run_bounded;
using testing::type_at;

// Only a regular file is read: opening a FIFO left in place would wait here.
std::string read_text(const fs::path& path) {
  // With an error code passed in, a path that cannot be examined yields false and the placeholder
  // text instead of an exception.
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return "(not a regular file)";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts matches that do not overlap: "aa" is found once in "aaa", since the search resumes after
// the whole match. `what` must not be empty, or the position would never move and the loop would
// not end.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters in place, so it needs a string it may
    // change. root_ is set after it has succeeded.
    std::string name = (fs::temp_directory_path() / "varko-hostile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    // Links are removed as links, so clearing up does not reach the devices or files they point
    // to.
    fs::remove_all(root_, ignored);
  }

  // Each case in a fresh folder, the short script beside it.
  void run_cases(const std::vector<struct HostileCase>& cases);

  // A fresh game folder with the data files, for one case.
  fs::path fresh_folder() {
    // The number goes up with each call, so cases of one test do not see each other's files: the
    // first gets root_/1, the next root_/2.
    const fs::path folder = root_ / std::to_string(++cases_);
    fs::create_directories(folder / "DATA");
    // Without the data files at hand the folder keeps an empty DATA.
    if (fs::is_directory(VARKO_DATA_DIR))
      for (const char* name : {"RESOURCE.005", "RESOURCE.006"})
        fs::copy_file(fs::path(VARKO_DATA_DIR) / name, folder / "DATA" / name);
    return folder;
  }

  // The headless game in `folder` on `script`, under the guard; what it said
  // goes to `err`, outside the folder.
  Bounded run_game(const fs::path& folder, const std::string& script, std::string& said,
                   const std::function<void()>& before_exec = {}) {
    // The root is shared by all cases of a test, so each run overwrites the script and the output
    // of the one before. `said` must be used before the next run or copied, as it is here.
    put(folder.parent_path() / "run.txt", script);
    const std::string err = (folder.parent_path() / "err.txt").string();
    const std::string script_path = (folder.parent_path() / "run.txt").string();
    const Bounded result = run_bounded([&] {
      const int in_fd = ::open("/dev/null", O_RDONLY);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // The numbers returned here become the status of the run: 126 means the set-up failed and
      // 127 that the program could not be started. Neither is a status the tests expect from the
      // game, so such a failure cannot pass for a result.
      if (in_fd < 0 || err_fd < 0 || ::chdir(folder.c_str()) != 0) return 126;
      ::dup2(in_fd, 0);
      ::dup2(err_fd, 1);
      ::dup2(err_fd, 2);
      // Runs in the child after its output is redirected. Limits and signal settings made here
      // carry over into the game through exec and leave the test process as it was.
      if (before_exec) before_exec();
      ::execl(VARKO_BINARY, VARKO_BINARY, "--headless", "--script", script_path.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    said = read_text(err);
    return result;
  }

  // The stream is a temporary, so the file is flushed and closed when the statement ends and is
  // complete before a game starts. Binary mode keeps line ends and NUL bytes as given.
  static void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  fs::path root_;
  int cases_ = 0;
};

// The 220 bytes of ten empty entries, 22 each, that the game writes when it has no usable table.
const std::string kDefaultScores = [] {
  std::string out;
  for (int k = 0; k < 10; ++k) out += " 0 \r\n\r\n 0 \r\n 0 \r\n 0 \r\n";
  return out;
}();

// The title runs for a while, long enough to have read every file.
constexpr const char* kShortRun = "wait 300\n";

// A file that cannot be read is kept aside and replaced; what is no file at
// all is someone else's and stays exactly as it is, nothing moved or made in
// its place: the table lives in memory, and one line says why.
TEST_F(HostileFiles, AsTheScoreFileOnlyAFileIsKeptAsideAndReplaced) {
  std::vector<Hostile> cases = hostile_files();
  cases.push_back({"a socket", testing::make_socket, S_IFSOCK});
  cases.push_back({"a link that leads nowhere", testing::make_dangling_link, S_IFLNK});
  for (const Hostile& hostile : cases) {
    SCOPED_TRACE(hostile.label);
    const fs::path folder = fresh_folder();
    hostile.make(folder / "VARKO.HI", folder);
    const std::string before = testing::listing(folder);
    std::string said;
    const Bounded run = run_game(folder, kShortRun, said);
    ASSERT_FALSE(run.hung) << said;
    EXPECT_EQ(run.status, 0) << said;
    EXPECT_EQ(count_of(said, "\n"), 1) << "one line: " << said;
    if (hostile.type == S_IFREG) {
      EXPECT_EQ(read_text(folder / "VARKO.HI"), kDefaultScores);
      EXPECT_EQ(type_at(folder / "VARKO.HI.BAD"), hostile.type) << "kept as it was";
      EXPECT_EQ(count_of(said, "VARKO.HI.BAD"), 1) << said;
    } else {
      // The sound configuration the start makes is the only new name.
      fs::remove(folder / "VARKO.CFG");
      EXPECT_EQ(testing::listing(folder), before) << said;
      EXPECT_EQ(count_of(said, "not a file; it is left as it is"), 1) << said;
    }
  }
}

TEST_F(HostileFiles, AsTheSoundConfigurationItEndsTheStartWithAReport) {
  for (const Hostile& hostile : hostile_files()) {
    SCOPED_TRACE(hostile.label);
    const fs::path folder = fresh_folder();
    hostile.make(folder / "VARKO.CFG", folder);
    std::string said;
    const Bounded run = run_game(folder, kShortRun, said);
    ASSERT_FALSE(run.hung) << said;
    EXPECT_EQ(type_at(folder / "VARKO.CFG"), hostile.type) << "left as it was";
    // A regular file is accepted whatever its length, so the start goes through without a word.
    // The other kinds end it with status 1 and a single line that names the file.
    if (hostile.type == S_IFREG) {
      // Only its first four bytes are read: zeroes.
      EXPECT_EQ(run.status, 0) << said;
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_EQ(run.status, 1) << said;
    EXPECT_EQ(count_of(said, "\n"), 1) << said;
    EXPECT_EQ(count_of(said, "VARKO.CFG"), 1) << said;
    EXPECT_FALSE(fs::exists(folder / "VARKO.HI")) << "the main loop never ran";
  }
}

TEST_F(HostileFiles, AsASoundFileTheGameStaysSilent) {
  for (const char* name : {"RESOURCE.005", "RESOURCE.006"}) {
    for (const Hostile& hostile : hostile_files()) {
      SCOPED_TRACE(std::string(name) + " as " + hostile.label);
      const fs::path folder = fresh_folder();
      fs::remove(folder / "DATA" / name);
      hostile.make(folder / "DATA" / name, folder);
      std::string said;
      const Bounded run = run_game(folder, kShortRun, said);
      ASSERT_FALSE(run.hung) << said;
      EXPECT_EQ(run.status, 0) << said;
      // The name must turn up once in the output, so the failure is reported but not repeated
      // while the title runs on.
      EXPECT_EQ(count_of(said, name), 1) << said;
      EXPECT_NE(said.find("stays silent"), std::string::npos) << said;
      EXPECT_EQ(type_at(folder / "DATA" / name), hostile.type) << "left as it was";
      // The score file is written as usual, which shows that the game got past the sound files.
      EXPECT_EQ(read_text(folder / "VARKO.HI"), kDefaultScores);
    }
  }
}

TEST_F(HostileFiles, AScriptPastItsBoundIsRefused) {
  const fs::path folder = fresh_folder();
  // /dev/zero never reports an end, so only a bound on the bytes read can stop the program. The
  // bound in the message, 67108864, is 64 times 1024 times 1024.
  fs::create_symlink("/dev/zero", folder / "endless.txt");
  const std::string script_path = (folder / "endless.txt").string();
  const std::string err = (root_ / "err.txt").string();
  // Started by hand and not through run_game, which would write an ordinary script of its own and
  // pass that.
  const Bounded run = run_bounded([&] {
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd < 0 || ::chdir(folder.c_str()) != 0) return 126;
    ::dup2(err_fd, 2);
    ::execl(VARKO_BINARY, VARKO_BINARY, "--headless", "--script", script_path.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  const std::string said = read_text(err);
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.status, 2) << said;
  EXPECT_EQ(said, "varko: " + script_path + ": cannot read the script (longer than 67108864 bytes)\n");
  EXPECT_FALSE(fs::exists(folder / "VARKO.CFG")) << "nothing of the game ran";
}

// The first bytes of a PNG, and of a GIF.
const std::string kPngStart = "\x89PNG\r\n\x1a\n";
const std::string kGifStart = "GIF89a";

// A script's shot or gif line names only a file under the run's folder, and
// replaces only a picture: anything else is a script error, said before
// anything runs, and the name keeps what it had.
TEST_F(HostileFiles, AScriptReplacesOnlyPicturesUnderItsFolder) {
  struct Case {
    std::string label, command, name;
    std::function<void(const fs::path& folder)> make;
    const char* problem;  // what the message says after the name; none when it may be written
  };
  const auto file = [](const std::string& where, const std::string& bytes) {
    return [=](const fs::path& folder) { put(folder / where, bytes); };
  };
  std::vector<Case> cases = {
      {"a file above the folder", "shot", "../precious.txt", file("../precious.txt", "precious"),
       "leads out of the folder the run works in"},
      {"a link out of the folder on the way", "shot", "up/precious.png",
       [](const fs::path& folder) {
         put(folder.parent_path() / "precious.png", kPngStart + "precious");
         fs::create_symlink("..", folder / "up");
       },
       "leads through the link 'up'"},
      {"a link on the way that stays inside", "gif", "inside/a.gif",
       [](const fs::path& folder) {
         fs::create_directory(folder / "real");
         fs::create_symlink("real", folder / "inside");
       },
       "leads through the link 'inside'"},
      {"a text file", "shot", "notes.txt", file("notes.txt", "my notes"),
       "is not a PNG or GIF picture, and a script replaces nothing else"},
      {"a text file as a clip", "gif", "notes.gif", file("notes.gif", "my notes"),
       "is not a PNG or GIF picture, and a script replaces nothing else"},
      {"an empty file", "shot", "empty.png", file("empty.png", ""),
       "is not a PNG or GIF picture, and a script replaces nothing else"},
      {"a link to someone else's picture", "shot", "theirs.png",
       [](const fs::path& folder) {
         put(folder.parent_path() / "theirs.png", kPngStart + "their picture");
         fs::create_symlink(folder.parent_path() / "theirs.png", folder / "theirs.png");
       },
       "is a link, not a picture"},
      {"an old screenshot", "shot", "old.png", file("old.png", kPngStart + "old"), nullptr},
      {"an old clip under a shot", "shot", "shots/old.gif",
       [](const fs::path& folder) {
         fs::create_directory(folder / "shots");
         put(folder / "shots" / "old.gif", kGifStart + "old");
       },
       nullptr},
      {"an old clip", "gif", "old.gif", file("old.gif", kGifStart + "old"), nullptr},
  };
  for (const Hostile& hostile : hostile_files()) {
    cases.push_back({std::string("shot over ") + hostile.label, "shot", "target.png",
                     [&hostile](const fs::path& folder) { hostile.make(folder / "target.png", folder); }, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = fresh_folder();
    c.make(folder);
    const fs::path target = folder / c.name;
    const mode_t type = type_at(target);
    const std::string before = read_text(target);
    std::string said;
    const Bounded run =
        run_game(folder, "wait 100\nshot first.png\nwait 100\n" + c.command + " " + c.name + "\nwait 200\n", said);
    ASSERT_FALSE(run.hung) << said;
    if (c.problem == nullptr) {
      EXPECT_EQ(run.status, 0) << said;
      EXPECT_EQ(said, "");
      EXPECT_EQ(read_text(target).substr(0, 6), c.command == "shot" ? kPngStart.substr(0, 6) : kGifStart);
      EXPECT_GT(read_text(target).size(), before.size()) << "made anew";
      continue;
    }
    EXPECT_EQ(run.status, 2) << said;
    const std::string line = "run.txt:4: " + c.command + " '" + c.name + "' ";
    EXPECT_EQ(count_of(said, "\n"), 1) << said;
    EXPECT_EQ(count_of(said, line + c.problem), 1) << said;
    EXPECT_EQ(type_at(target), type) << "left as it was";
    if (type == S_IFREG) {
      EXPECT_EQ(read_text(target), before);
    }
    EXPECT_FALSE(fs::exists(folder / "first.png")) << "nothing ran";
    EXPECT_FALSE(fs::exists(folder / "VARKO.CFG")) << "nothing ran";
  }
}

// What the run itself makes after the script was looked at (the score file,
// VARKO.CFG) is no picture either: the shot or clip fails, the file stays.
TEST_F(HostileFiles, AScriptReplacesNoFileTheRunMade) {
  for (const char* line : {"shot VARKO.HI", "gif VARKO.CFG"}) {
    SCOPED_TRACE(line);
    const fs::path folder = fresh_folder();
    std::string said;
    const Bounded run = run_game(folder, std::string("wait 100\n") + line + "\nwait 200\nshot after.png\n", said);
    ASSERT_FALSE(run.hung) << said;
    EXPECT_EQ(run.status, 1) << said;
    EXPECT_EQ(count_of(said, "is not a PNG or GIF picture"), 1) << said;
    EXPECT_EQ(read_text(folder / "VARKO.HI"), kDefaultScores);
    EXPECT_EQ(read_text(folder / "VARKO.CFG"), "");
    EXPECT_TRUE(fs::exists(folder / "after.png")) << "the run went on";
  }
}

// A shot that cannot grow to its whole size leaves the old one, byte for
// byte, and nothing half-written.
TEST_F(HostileFiles, AScreenshotThatFailsLeavesItsTargetAlone) {
  const fs::path folder = fresh_folder();
  put(folder / "VARKO.HI", kDefaultScores);
  put(folder / "old.png", kPngStart + "the old picture");
  std::string said;
  const Bounded run = run_game(folder, "wait 100\nshot old.png\n", said, [] {
    rlimit limit{100, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_FALSE(run.hung) << said;
  EXPECT_EQ(run.status, 1) << said;
  EXPECT_TRUE(read_text(folder / "old.png") == kPngStart + "the old picture");
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "DATA" || name == "VARKO.HI" || name == "VARKO.CFG" || name == "old.png") << name;
  }
}

TEST_F(HostileFiles, AShotNameWithANulByteIsAScriptError) {
  const fs::path folder = fresh_folder();
  std::string said;
  // The length is spelled out because the literal holds a NUL: 9 bytes for the first line and 13
  // for the second. Without it the script would end at "shot a".
  const Bounded run = run_game(folder, std::string("wait 100\nshot a\0b.png\n", 22), said);
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.status, 2) << said;
  EXPECT_NE(said.find("run.txt:2: "), std::string::npos) << said;
  // "a" is the name that would come out if the shot's name were cut at the NUL.
  EXPECT_FALSE(fs::exists(folder / "a"));
  EXPECT_FALSE(fs::exists(folder / "VARKO.CFG")) << "nothing of the game ran";
}

// The program run in `folder` with `arguments` and `environment` (NAME=VALUE),
// under the guard; `before_exec` runs in the child, in the folder, with the
// process id the game will have.
struct ProgramRun {
  // Without the program's own name, which run_program puts in front as argv[0].
  std::vector<std::string> arguments;
  std::vector<std::string> environment{};
  std::function<void()> before_exec{};
  // Replaced by the case that runs a copy of the game from an installed tree.
  std::string program = VARKO_BINARY;
};

Bounded run_program(const fs::path& folder, const ProgramRun& run, std::string& said) {
  // Named after the folder, so the output of folder 1 goes to 1-err.txt beside it and each case
  // keeps its own.
  const std::string err = (folder.parent_path() / (folder.filename().string() + "-err.txt")).string();
  const Bounded result = run_bounded(
      [&] {
        const int in_fd = ::open("/dev/null", O_RDONLY);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || err_fd < 0 || ::chdir(folder.c_str()) != 0) return 126;
        ::dup2(in_fd, 0);
        ::dup2(err_fd, 1);
        ::dup2(err_fd, 2);
        // putenv keeps the pointer and does not copy the text, so each setting needs memory that
        // lasts until exec. The copies are not freed, as exec replaces the whole process image.
        for (const std::string& setting : run.environment) ::putenv(::strdup(setting.c_str()));
        // Comes after chdir, so relative names land in the game folder. exec keeps the process id,
        // so getpid() in here already gives the id of the game.
        if (run.before_exec) run.before_exec();
        // execv wants pointers to non-const characters but does not write through them. The list
        // has to end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(run.program.c_str())};
        for (const std::string& argument : run.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(run.program.c_str(), argv.data());
        return 127;
      },
      60);
  said = read_text(err);
  return result;
}

// Holds the lock on a file from another process until killed.
struct LockHolder {
  // -1 stands for no child.
  pid_t pid = -1;
  // Returns once the child really has the lock: the child sends one byte through the pipe after
  // flock, and the parent waits for it. Without that wait the game could start first and find the
  // file free.
  void hold(const fs::path& path) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      ::flock(fd, LOCK_EX);
      (void)!::write(ready[1], "x", 1);
      // The child must never leave this loop, or it would carry on with the test as a second copy
      // of it. It holds the lock until it is killed.
      for (;;) ::pause();
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  void release() {
    // The guard matters, since kill with -1 would signal every process it may reach and with 0 the
    // whole process group. It also makes a second call, such as the destructor's after an explicit
    // release, do nothing.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() { release(); }
};

// Sets the time of last change back, so that the file cannot pass for one that a running game has
// just written.
void age_by_an_hour(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::string score_text_with_a_nul() {
  std::string text = kDefaultScores;
  // Rank 1: 500 points for "K<NUL>M", after which every entry must stay.
  text.replace(0, 9, std::string(" 500 \r\nK\0M\r\n", 12));
  // Fills rank 2. The search starts at byte 20, inside the first entry, and a score line followed
  // by an empty name first comes up at the second. Those 7 bytes become 400 points for ACE, the
  // entry that would be lost if reading stopped at the NUL.
  text.replace(text.find(" 0 \r\n\r\n", 20), 7, " 400 \r\nACE\r\n");
  return text;
}

// Each kind of hostile file at each surface, run as the program under a
// guard: nothing the game did not make is touched, nothing of a score table
// is lost, nothing hangs, and what is wrong is said once, by name.
// One hostile thing in a fresh folder of its own: what the run is given, and
// what must stand after it.
struct HostileCase {
  const char* label;
  std::function<ProgramRun(const fs::path& folder)> prepare;
  std::function<void(const fs::path& folder, const Bounded& run, const std::string& said)> check;
};

const std::vector<std::string> kShortHeadlessRun = {"--headless", "--script", "../run.txt"};

void HostileFiles::run_cases(const std::vector<HostileCase>& cases) {
  put(root_ / "run.txt", kShortRun);
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = fresh_folder();
    const ProgramRun run = c.prepare(folder);
    std::string said;
    const Bounded result = run_program(folder, run, said);
    EXPECT_FALSE(result.hung) << said;
    if (!result.hung) c.check(folder, result, said);
  }
}

// VARKO.HI, the player's copies beside it, the game's temporaries in its
// own folders: only what the game made is replaced or swept.
TEST_F(HostileFiles, ScoreFilesAndTheFoldersOfReplaysKeepWhatIsNotTheGames) {
  LockHolder holder;
  run_cases({
      {"a NUL byte in a name of VARKO.HI, through a game that saves",
       [&](const fs::path& folder) {
         put(folder / "VARKO.HI", score_text_with_a_nul());
         return ProgramRun{
             {"--headless", "--script", std::string(VARKO_SOURCE_DIR) + "/tests/scripts/cpu-name-entry.txt"}};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         const std::string saved = read_text(folder / "VARKO.HI");
         EXPECT_NE(saved.find(std::string("\r\nK\0M\r\n", 7)), std::string::npos) << saved;
         EXPECT_NE(saved.find("\r\nACE\r\n"), std::string::npos) << "the entries after it stay: " << saved;
         EXPECT_FALSE(fs::exists(folder / "VARKO.HI.BAD"));
       }},
      {"the player's own copies beside VARKO.HI",
       [&](const fs::path& folder) {
         put(folder / "VARKO.HI", kDefaultScores);
         for (const char* copy : {"VARKO.HI.backup", "VARKO.HI.old123"}) {
           put(folder / copy, "mine");
           age_by_an_hour(folder / copy);
         }
         return ProgramRun{kShortHeadlessRun};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_EQ(read_text(folder / "VARKO.HI.backup"), "mine");
         EXPECT_EQ(read_text(folder / "VARKO.HI.old123"), "mine");
       }},
      {"a stale temporary of the game's in replays/",
       [&](const fs::path& folder) {
         fs::create_directory(folder / "replays");
         put(folder / "replays" / ".varko-part-a1B2c3.20240101-101010-cpu.txt", "half");
         age_by_an_hour(folder / "replays" / ".varko-part-a1B2c3.20240101-101010-cpu.txt");
         return ProgramRun{kShortHeadlessRun};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_TRUE(fs::is_empty(folder / "replays"));
       }},
      {"a damaged VARKO.HI whose lock another program holds",
       [&](const fs::path& folder) {
         put(folder / "VARKO.HI", kDefaultScores.substr(0, 50));
         holder.hold(folder / "VARKO.HI");
         return ProgramRun{kShortHeadlessRun};
       },
       [&](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_EQ(count_of(said, "VARKO.HI is busy"), 1) << said;
         EXPECT_EQ(read_text(folder / "VARKO.HI"), kDefaultScores.substr(0, 50)) << "left for the holder";
         holder.release();
       }},
  });
}

// The clip and the screenshots: a link or a FIFO under their names, or at
// the clip's temporary name, is left as it is.
TEST_F(HostileFiles, ClipsAndScreenshotsReplaceOnlyTheirOwnFiles) {
  run_cases({
      {"a link planted at the clip's temporary name",
       [&](const fs::path& folder) {
         put(folder.parent_path() / "victim.txt", "someone else's");
         const fs::path victim = folder.parent_path() / "victim.txt";
         return ProgramRun{{"--headless", "--script", "../run.txt", "--gif", "out.gif"}, {}, [victim] {
                             const std::string name = "out.gif.part-" + std::to_string(::getpid());
                             (void)!::symlink(victim.c_str(), name.c_str());
                           }};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_EQ(read_text(folder.parent_path() / "victim.txt"), "someone else's");
         EXPECT_EQ(read_text(folder / "out.gif").substr(0, 6), "GIF89a");
       }},
      {"a FIFO as the clip",
       [&](const fs::path& folder) {
         testing::make_fifo(folder / "out.gif", folder);
         return ProgramRun{{"--headless", "--script", "../run.txt", "--gif", "out.gif"}};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_NE(run.status, 0) << said;
         EXPECT_EQ(type_at(folder / "out.gif"), S_IFIFO) << "left as it was";
         EXPECT_EQ(count_of(said, "out.gif (not a regular file)"), 1) << said;
       }},
      {"a link to someone else's file as the shot",
       [&](const fs::path& folder) {
         put(folder.parent_path() / "theirs.png", "their picture");
         fs::create_symlink(folder.parent_path() / "theirs.png", folder / "shot.png");
         put(folder.parent_path() / "run-shot.txt", "wait 100\nshot shot.png\n");
         return ProgramRun{{"--headless", "--script", "../run-shot.txt"}};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 2) << said;
         EXPECT_TRUE(fs::is_symlink(folder / "shot.png")) << "left as it was";
         EXPECT_EQ(read_text(folder.parent_path() / "theirs.png"), "their picture");
         EXPECT_EQ(count_of(said, "run-shot.txt:2: shot 'shot.png' is a link, not a picture"), 1) << said;
       }},
      {"a link to someone else's file as --gif, the user's own choice of name",
       [&](const fs::path& folder) {
         put(folder.parent_path() / "theirs.gif", "their clip");
         fs::create_symlink(folder.parent_path() / "theirs.gif", folder / "clip.gif");
         return ProgramRun{{"--headless", "--script", "../run.txt", "--gif", "clip.gif"}};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 1) << said;
         EXPECT_TRUE(fs::is_symlink(folder / "clip.gif")) << "left as it was";
         EXPECT_EQ(read_text(folder.parent_path() / "theirs.gif"), "their clip");
         EXPECT_EQ(count_of(said, "clip.gif (not a regular file)"), 1) << said;
       }},
  });
}

// The script and the data folders: what is no file or no folder is read
// as far as it can be and left as it is.
TEST_F(HostileFiles, AScriptOrADataFolderThatIsNoFileIsLeftAlone) {
  run_cases({
      {"a FIFO with no writer as the script",
       [&](const fs::path& folder) {
         testing::make_fifo(folder / "script.fifo", folder);
         return ProgramRun{{"--headless", "--script", "script.fifo"}};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 2) << said;
         EXPECT_EQ(said, "varko: script.fifo: cannot read the script (nothing came through the pipe)\n");
         EXPECT_FALSE(fs::exists(folder / "VARKO.CFG")) << "nothing of the game ran";
       }},
      {"a FIFO as the data folder",
       [&](const fs::path& folder) {
         fs::remove_all(folder / "DATA");
         testing::make_fifo(folder / "DATA", folder);
         return ProgramRun{kShortHeadlessRun};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_EQ(count_of(said, "the data folder DATA (a FIFO, not a folder)"), 1) << said;
         EXPECT_EQ(type_at(folder / "DATA"), S_IFIFO);
       }},
      {"a file as the installed game's data home",
       [&](const fs::path& folder) {
         // An installed tree of its own: bin/varko beside share/varko/DATA.
         const fs::path tree = folder.parent_path() / (folder.filename().string() + "-tree");
         fs::create_directories(tree / "bin");
         fs::create_directories(tree / "share" / "varko");
         fs::copy_file(VARKO_BINARY, tree / "bin" / "varko");
         fs::copy(folder / "DATA", tree / "share" / "varko" / "DATA");
         put(folder.parent_path() / "xdg-file", "not a folder");
         ProgramRun run{kShortHeadlessRun, {"XDG_DATA_HOME=" + (folder.parent_path() / "xdg-file").string()}};
         run.program = (tree / "bin" / "varko").string();
         return run;
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_EQ(count_of(said, "\n"), 1) << said;
         EXPECT_EQ(count_of(said, "xdg-file (a regular file, not a folder)"), 1) << said;
         EXPECT_EQ(read_text(folder.parent_path() / "xdg-file"), "not a folder");
         EXPECT_TRUE(fs::is_empty(folder / "DATA") || !fs::exists(folder / "VARKO.CFG"));
       }},
  });
}

// The window's key settings, read as --keys prints them.
TEST_F(HostileFiles, KeySettingsThatAreNoFileMeanTodaysKeys) {
  run_cases({
      {"a FIFO as varko.ini",
       [&](const fs::path& folder) {
         fs::create_directories(folder / "config" / "varko");
         testing::make_fifo(folder / "config" / "varko" / "varko.ini", folder);
         return ProgramRun{{"--keys"}, {"XDG_CONFIG_HOME=" + (folder / "config").string()}};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         if (said.find("built without a window") != std::string::npos) return;
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_NE(said.find("thrust = Up"), std::string::npos) << "today's keys: " << said;
         EXPECT_EQ(count_of(said, "varko.ini is not used (not a regular file)"), 1) << said;
         EXPECT_EQ(type_at(folder / "config" / "varko" / "varko.ini"), S_IFIFO);
       }},
      {"a folder as --config",
       [&](const fs::path& folder) {
         testing::make_folder(folder / "keys.ini", folder);
         return ProgramRun{{"--keys", "--config", "keys.ini"}};
       },
       [](const fs::path&, const Bounded& run, const std::string& said) {
         if (said.find("built without a window") != std::string::npos) return;
         EXPECT_EQ(run.status, 2) << said;
         EXPECT_EQ(said, "varko: cannot read keys.ini (not a regular file)\n");
       }},
      {"a byte order mark at the start of varko.ini",
       [&](const fs::path& folder) {
         put(folder / "keys.ini", "\xEF\xBB\xBF[pilot1]\nthrust = W\n");
         return ProgramRun{{"--keys", "--config", "keys.ini"}};
       },
       [](const fs::path&, const Bounded& run, const std::string& said) {
         if (said.find("built without a window") != std::string::npos) return;
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_NE(said.find("thrust = W\n"), std::string::npos) << said;
         EXPECT_EQ(said.find("varko: "), std::string::npos) << said;
       }},
  });
}

// Whatever the program read, however long, an error shows at most about
// 200 bytes of it: a line of a script, a name a script writes, a
// recording's version, an argument.
TEST_F(HostileFiles, MessagesShowNoMoreThanABoundOfWhatWasRead) {
  struct Case {
    const char* label;
    std::string script;  // run.txt beside the folder, when not empty
    std::vector<std::string> arguments;
    int status;
    const char* said;  // a part of the message
  };
  const std::string huge(10'000'000, 'a');
  const std::string long_arg(100'000, 'a');  // an argument may not be much longer
  std::string deep;
  for (int k = 0; k < 2000; ++k) deep += "d/";
  const std::vector<std::string> script = {"--headless", "--script", "../run.txt"};
  const Case cases[] = {
      {"a shot's name of 10 MB", "wait 10\nshot " + huge + ".png\n", script, 2, "run.txt:2: shot 'aaa"},
      {"a shot into 2000 folders that are not there", "wait 10\nshot " + deep + "x.png\n", script, 1,
       "cannot write the screenshot"},
      {"a clip into 2000 folders that are not there", "wait 10\ngif " + deep + "x.gif\nwait 100\n", script, 1,
       "cannot write the clip"},
      {"a version of 10 MB", "version " + huge + "\nwait 10\n", script, 0, "it may not replay the same"},
      {"a command of 10 MB", huge + "\n", script, 2, "unknown command"},
      {"a script's name of 100 kB", "", {"--headless", "--script", long_arg}, 2, "cannot read the script"},
      {"an option of 100 kB", "", {"--" + long_arg}, 2, "unknown option"},
      {"a value of 100 kB",
       "",
       {"--headless", "--script", "../run.txt", "--gif", "c.gif", "--gif-scale", long_arg},
       2,
       "--gif-scale takes"},
      {"an address of 100 kB", "", {"--join", long_arg}, 2, "--join takes"},
      {"a data folder of 100 kB",
       "",
       {"--headless", "--script", "../run.txt", "--data", long_arg},
       0,
       "cannot read the data folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = fresh_folder();
    put(folder.parent_path() / "run.txt", c.script.empty() ? std::string(kShortRun) : c.script);
    std::string said;
    const Bounded run = run_program(folder, ProgramRun{c.arguments}, said);
    ASSERT_FALSE(run.hung);
    if (said.find("online play is not in this build") != std::string::npos) continue;
    EXPECT_EQ(run.status, c.status) << said.substr(0, 1000);
    EXPECT_NE(said.find(c.said), std::string::npos) << said.substr(0, 1000);
    EXPECT_LE(said.size(), 600u) << said.substr(0, 1000);
  }
}

// Online play checks that both sides have the same data files: that look
// reads them as the game does.
TEST_F(HostileFiles, TheDataFilesHashNeitherHangsNorReadsWithoutEnd) {
  const uint64_t whole = net::data_files_hash(VARKO_DATA_DIR);
  for (const Hostile& hostile : hostile_files()) {
    SCOPED_TRACE(hostile.label);
    const fs::path folder = fresh_folder();
    fs::remove(folder / "DATA" / "RESOURCE.006");
    hostile.make(folder / "DATA" / "RESOURCE.006", folder);
    // Runs in a guarded child, so an endless read is cut off there and not in the test process.
    // The 64-bit hash does not fit into an exit status, so the child compares it itself and
    // returns 0 if the damaged folder gives another hash than the whole one.
    const Bounded run = run_bounded([&] { return net::data_files_hash((folder / "DATA").string()) != whole ? 0 : 1; });
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0);
  }
}

// Past the file-size limit a write fails; it does not kill the game.
TEST_F(HostileFiles, AFileSizeLimitMakesWritesFailNotTheGame) {
  const fs::path folder = fresh_folder();
  std::string said;
  const Bounded run = run_game(folder, kShortRun, said, [] {
    // An ignored signal stays ignored across exec. If the test process ignored SIGXFSZ, the game
    // would inherit that and the test would pass without the game handling the signal at all.
    std::signal(SIGXFSZ, SIG_DFL);  // as a shell would hand it over
    // Only the soft limit is lowered. The table of 220 bytes does not fit under it, so saving
    // VARKO.HI must fail.
    rlimit limit{100, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.status, 0) << said;
  EXPECT_EQ(count_of(said, "cannot write VARKO.HI"), 1) << said;
  // No shortened table may stand under the real name, where the next start would find it damaged.
  EXPECT_FALSE(fs::exists(folder / "VARKO.HI"));
}

}  // namespace
}  // namespace varko

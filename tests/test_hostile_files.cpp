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
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return "(not a regular file)";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "varko-hostile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A fresh game folder with the data files, for one case.
  fs::path fresh_folder() {
    const fs::path folder = root_ / std::to_string(++cases_);
    fs::create_directories(folder / "DATA");
    if (fs::is_directory(VARKO_DATA_DIR))
      for (const char* name : {"RESOURCE.005", "RESOURCE.006"})
        fs::copy_file(fs::path(VARKO_DATA_DIR) / name, folder / "DATA" / name);
    return folder;
  }

  // The headless game in `folder` on `script`, under the guard; what it said
  // goes to `err`, outside the folder.
  Bounded run_game(const fs::path& folder, const std::string& script, std::string& said,
                   const std::function<void()>& before_exec = {}) {
    put(folder.parent_path() / "run.txt", script);
    const std::string err = (folder.parent_path() / "err.txt").string();
    const std::string script_path = (folder.parent_path() / "run.txt").string();
    const Bounded result = run_bounded([&] {
      const int in_fd = ::open("/dev/null", O_RDONLY);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in_fd < 0 || err_fd < 0 || ::chdir(folder.c_str()) != 0) return 126;
      ::dup2(in_fd, 0);
      ::dup2(err_fd, 1);
      ::dup2(err_fd, 2);
      if (before_exec) before_exec();
      ::execl(VARKO_BINARY, VARKO_BINARY, "--headless", "--script", script_path.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    said = read_text(err);
    return result;
  }

  static void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  fs::path root_;
  int cases_ = 0;
};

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
      EXPECT_EQ(count_of(said, name), 1) << said;
      EXPECT_NE(said.find("stays silent"), std::string::npos) << said;
      EXPECT_EQ(type_at(folder / "DATA" / name), hostile.type) << "left as it was";
      EXPECT_EQ(read_text(folder / "VARKO.HI"), kDefaultScores);
    }
  }
}

TEST_F(HostileFiles, AScriptPastItsBoundIsRefused) {
  const fs::path folder = fresh_folder();
  fs::create_symlink("/dev/zero", folder / "endless.txt");
  const std::string script_path = (folder / "endless.txt").string();
  const std::string err = (root_ / "err.txt").string();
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

// A shot that cannot be written leaves its target as it was; what is not a
// regular file is refused and never touched.
TEST_F(HostileFiles, AShotThatFailsLeavesItsTargetAlone) {
  struct Case {
    const char* label;
    void (*make)(const fs::path& path, const fs::path& folder);
    mode_t type;
  };
  const Case cases[] = {
      {"a link to /dev/full", testing::make_device, S_IFLNK},
      {"a FIFO", testing::make_fifo, S_IFIFO},
      {"a link to a FIFO", testing::make_link_to_fifo, S_IFLNK},
      {"a folder", testing::make_folder, S_IFDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = fresh_folder();
    c.make(folder / "full.png", folder);
    std::string said;
    const Bounded run = run_game(folder, "wait 100\nshot full.png\nwait 100\nshot ok.png\n", said);
    ASSERT_FALSE(run.hung) << said;
    EXPECT_EQ(run.status, 1) << said;
    EXPECT_NE(said.find("varko: full.png: cannot write the screenshot (not a regular file)"), std::string::npos)
        << said;
    EXPECT_EQ(type_at(folder / "full.png"), c.type);
    EXPECT_TRUE(fs::exists(folder / "ok.png"));
    if (c.type == S_IFLNK && c.make == testing::make_device) {
      EXPECT_EQ(fs::read_symlink(folder / "full.png"), "/dev/full");
    }
    if (c.type == S_IFDIR) {
      EXPECT_TRUE(fs::is_directory(folder / "full.png" / "inside"));
    }
  }

  // A file that cannot grow to the whole shot: the old one stays, byte for
  // byte, and nothing half-written is left.
  const fs::path folder = fresh_folder();
  put(folder / "VARKO.HI", kDefaultScores);
  put(folder / "old.png", "the old picture");
  std::string said;
  const Bounded run = run_game(folder, "wait 100\nshot old.png\n", said, [] {
    rlimit limit{100, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_FALSE(run.hung) << said;
  EXPECT_EQ(run.status, 1) << said;
  EXPECT_TRUE(read_text(folder / "old.png") == "the old picture");
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "DATA" || name == "VARKO.HI" || name == "VARKO.CFG" || name == "old.png") << name;
  }
}

TEST_F(HostileFiles, AShotNameWithANulByteIsAScriptError) {
  const fs::path folder = fresh_folder();
  std::string said;
  const Bounded run = run_game(folder, std::string("wait 100\nshot a\0b.png\n", 22), said);
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.status, 2) << said;
  EXPECT_NE(said.find("run.txt:2: "), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(folder / "a"));
  EXPECT_FALSE(fs::exists(folder / "VARKO.CFG")) << "nothing of the game ran";
}

// The program run in `folder` with `arguments` and `environment` (NAME=VALUE),
// under the guard; `before_exec` runs in the child, in the folder, with the
// process id the game will have.
struct ProgramRun {
  std::vector<std::string> arguments;
  std::vector<std::string> environment{};
  std::function<void()> before_exec{};
  std::string program = VARKO_BINARY;
};

Bounded run_program(const fs::path& folder, const ProgramRun& run, std::string& said) {
  const std::string err = (folder.parent_path() / (folder.filename().string() + "-err.txt")).string();
  const Bounded result = run_bounded(
      [&] {
        const int in_fd = ::open("/dev/null", O_RDONLY);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || err_fd < 0 || ::chdir(folder.c_str()) != 0) return 126;
        ::dup2(in_fd, 0);
        ::dup2(err_fd, 1);
        ::dup2(err_fd, 2);
        for (const std::string& setting : run.environment) ::putenv(::strdup(setting.c_str()));
        if (run.before_exec) run.before_exec();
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
  pid_t pid = -1;
  void hold(const fs::path& path) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      ::flock(fd, LOCK_EX);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  void release() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() { release(); }
};

void age_by_an_hour(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::string score_text_with_a_nul() {
  std::string text = kDefaultScores;
  // Rank 1: 500 points for "K<NUL>M", after which every entry must stay.
  text.replace(0, 9, std::string(" 500 \r\nK\0M\r\n", 12));
  text.replace(text.find(" 0 \r\n\r\n", 20), 7, " 400 \r\nACE\r\n");
  return text;
}

// Each kind of hostile file at each surface, run as the program under a
// guard: nothing the game did not make is touched, nothing of a score table
// is lost, nothing hangs, and what is wrong is said once, by name.
TEST_F(HostileFiles, NothingTheGameDidNotMakeIsTouched) {
  struct Case {
    const char* label;
    std::function<ProgramRun(const fs::path& folder)> prepare;
    std::function<void(const fs::path& folder, const Bounded& run, const std::string& said)> check;
  };
  const std::vector<std::string> short_run = {"--headless", "--script", "../run.txt"};
  LockHolder holder;
  const Case cases[] = {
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
         return ProgramRun{short_run};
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
         return ProgramRun{short_run};
       },
       [](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_TRUE(fs::is_empty(folder / "replays"));
       }},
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
         EXPECT_EQ(run.status, 1) << said;
         EXPECT_TRUE(fs::is_symlink(folder / "shot.png")) << "left as it was";
         EXPECT_EQ(read_text(folder.parent_path() / "theirs.png"), "their picture");
         EXPECT_EQ(count_of(said, "shot.png: cannot write the screenshot (not a regular file)"), 1) << said;
       }},
      {"a damaged VARKO.HI whose lock another program holds",
       [&](const fs::path& folder) {
         put(folder / "VARKO.HI", kDefaultScores.substr(0, 50));
         holder.hold(folder / "VARKO.HI");
         return ProgramRun{short_run};
       },
       [&](const fs::path& folder, const Bounded& run, const std::string& said) {
         EXPECT_EQ(run.status, 0) << said;
         EXPECT_EQ(count_of(said, "VARKO.HI is busy"), 1) << said;
         EXPECT_EQ(read_text(folder / "VARKO.HI"), kDefaultScores.substr(0, 50)) << "left for the holder";
         holder.release();
       }},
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
         return ProgramRun{short_run};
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
         ProgramRun run{short_run, {"XDG_DATA_HOME=" + (folder.parent_path() / "xdg-file").string()}};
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
      // The window's key settings, read as --keys prints them.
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
  };
  put(root_ / "run.txt", kShortRun);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = fresh_folder();
    const ProgramRun run = c.prepare(folder);
    std::string said;
    const Bounded result = run_program(folder, run, said);
    EXPECT_FALSE(result.hung) << said;
    if (!result.hung) c.check(folder, result, said);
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
    std::signal(SIGXFSZ, SIG_DFL);  // as a shell would hand it over
    rlimit limit{100, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_FALSE(run.hung);
  EXPECT_EQ(run.status, 0) << said;
  EXPECT_EQ(count_of(said, "cannot write VARKO.HI"), 1) << said;
  EXPECT_FALSE(fs::exists(folder / "VARKO.HI"));
}

}  // namespace
}  // namespace varko

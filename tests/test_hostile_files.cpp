// Whatever stands under the names of the game's files (a FIFO, a device, a
// folder, a file that never ends) the game neither hangs nor swamps its
// memory, and touches nothing it was not asked to write. Each run is the
// program itself, in a folder of its own, under a guard time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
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

TEST_F(HostileFiles, AsTheScoreFileItIsKeptAsideAndReplaced) {
  for (const Hostile& hostile : hostile_files()) {
    SCOPED_TRACE(hostile.label);
    const fs::path folder = fresh_folder();
    hostile.make(folder / "VARKO.HI", folder);
    std::string said;
    const Bounded run = run_game(folder, kShortRun, said);
    ASSERT_FALSE(run.hung) << said;
    EXPECT_EQ(run.status, 0) << said;
    EXPECT_EQ(read_text(folder / "VARKO.HI"), kDefaultScores);
    EXPECT_EQ(type_at(folder / "VARKO.HI.BAD"), hostile.type) << "kept as it was";
    EXPECT_EQ(count_of(said, "VARKO.HI.BAD"), 1) << said;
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

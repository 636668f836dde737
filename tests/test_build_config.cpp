// The build's own choices: a machine without SDL2 gets an error at configure
// time, not a game that quietly lost its window, unless a headless-only
// build is asked for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace varko {
namespace {

namespace fs = std::filesystem;

struct Configure : ::testing::Test {
  fs::path folder;
  void SetUp() override {
    if (std::system("command -v cmake >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cmake";
    std::string name = (fs::temp_directory_path() / "varko-configure-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder = name;
  }
  void TearDown() override {
    if (!folder.empty()) fs::remove_all(folder);
  }
  // Configures into a fresh tree; the exit status, with the output in `said`.
  int configure(const std::string& options, std::string& said) {
    const fs::path tree = folder / ("tree" + std::to_string(++trees_));
    const fs::path log = folder / "log.txt";
    const std::string command = "cmake -S '" + std::string(VARKO_SOURCE_DIR) + "' -B '" + tree.string() +
                                "' -DVARKO_TESTS=OFF -DVARKO_BENCH=OFF " + options + " >'" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    said = text.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int trees_ = 0;
};

TEST_F(Configure, WithoutSdl2OnlyAHeadlessBuildIsAskedFor) {
  std::string said;
  EXPECT_NE(configure("-DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON", said), 0) << said;
  EXPECT_NE(said.find("VARKO_WINDOW=OFF"), std::string::npos) << said;
  EXPECT_EQ(configure("-DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON -DVARKO_WINDOW=OFF", said), 0) << said;
}

}  // namespace
}  // namespace varko

// The whole program from outside: a scripted headless run in an empty folder,
// from the title through the menu into a game and out on Esc.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/png_file.h"
#include "tests/shell_fixture.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the program in the current folder on `script`.
Outcome run_varko(const std::string& script) {
  testing::put_file("run.txt", script);
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("err.txt", "w", stderr);
    std::freopen("/dev/null", "w", stdout);
    execl(VARKO_BINARY, VARKO_BINARY, "--headless", "--script", "run.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome run;
  int wait_status = 0;
  if (waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  run.err = file_bytes("err.txt");
  fs::remove("run.txt");
  fs::remove("err.txt");
  return run;
}

// The palette indices of an indexed screenshot.
std::vector<uint8_t> shot_indices(const std::string& path) {
  const auto png = testing::read_png(path);
  if (!png || !png->indexed_8bit() || png->width != kScreenWidth || png->height != kScreenHeight) return {};
  return png->pixels;
}

std::string shot_text(const std::vector<uint8_t>& pixels, int row, int column, int length) {
  return testing::decode_text([&](int x, int y) { return pixels[static_cast<std::size_t>(y * kScreenWidth + x)] != 0; },
                              row, column, length);
}

class ShellEndToEnd : public testing::InTempFolder {};

TEST_F(ShellEndToEnd, TitleMenuGameAndOutOnEsc) {
  const Outcome run = run_varko(
      "seed 43200\n"
      "wait 300\n"
      "tap enter\n"  // skips the title
      "wait 800\n"
      "shot menu.png\n"
      "tap down\n"
      "wait 100\n"
      "shot duel.png\n"
      "tap up\n"
      "wait 100\n"
      "tap enter\n"  // Head vs CPU
      "wait 3000\n"
      "shot stage.png\n"
      "tap enter\n"
      "wait 500\n"
      "tap esc\n"
      "wait 500\n");
  EXPECT_EQ(run.status, 0) << run.err;
  // An empty folder: no sound files, and none created. A headless run plays
  // no sound, so it has nothing to say of them.
  EXPECT_EQ(run.err.find("RESOURCE"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists("DATA"));
  EXPECT_EQ(fs::file_size("VARKO.HI"), 220u);
  ASSERT_TRUE(fs::exists("VARKO.CFG"));
  EXPECT_EQ(fs::file_size("VARKO.CFG"), 0u);

  const auto menu = shot_indices("menu.png");
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(shot_text(menu, 1, 1, 8), "VARKO II");
  EXPECT_EQ(shot_text(menu, 2, 1, 22), "Head vs CPU        <--");
  EXPECT_EQ(shot_text(menu, 5, 1, 17), "LIFE:********(40)");
  // The logo under the menu: all five letters drawn at rest in 1..5.
  for (int k = 1; k <= 5; ++k) {
    EXPECT_NE(std::find(menu.begin(), menu.end(), static_cast<uint8_t>(k)), menu.end()) << k;
  }

  const auto duel = shot_indices("duel.png");
  ASSERT_FALSE(duel.empty());
  EXPECT_EQ(shot_text(duel, 3, 1, 22), "Head vs Head       <--");
  EXPECT_EQ(shot_text(duel, 5, 1, 5), "LIFE:");

  const auto stage = shot_indices("stage.png");
  ASSERT_FALSE(stage.empty());
  EXPECT_EQ(shot_text(stage, 13, 18, 7), "STAGE 1");
}

TEST_F(ShellEndToEnd, AScriptThatEndsOnTheTitleQuitsCleanly) {
  const Outcome run = run_varko("seed 100\nwait 2000\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::file_size("VARKO.HI"), 220u);
}

TEST_F(ShellEndToEnd, AnUnreadableHighScoreFileIsKept) {
  testing::put_file("VARKO.HI", " 500 \r\nEVA\r\n");
  const Outcome run = run_varko("wait 500\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(file_bytes("VARKO.HI.BAD"), " 500 \r\nEVA\r\n");
  EXPECT_EQ(fs::file_size("VARKO.HI"), 220u);
  EXPECT_NE(run.err.find("VARKO.HI.BAD"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace varko

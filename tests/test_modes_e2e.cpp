// Whole games of the three modes, played by scripts through the real
// program in a fresh folder, judged by the files and screenshots left behind.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/png_file.h"
#include "tests/scores_fixture.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using testing::decode_text;

// A screenshot as palette indices, the way the program writes them.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  int at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  // Text by index, not by shown colour: the end of a game flashes the
  // player's colour to black.
  std::string text(int row, int column, int length) const {
    return decode_text([this](int x, int y) { return at(x, y) != 0; }, row, column, length);
  }
};

Screenshot read_screenshot(const fs::path& path) {
  Screenshot shot;
  const auto png = testing::read_png(path);
  if (!png || !png->indexed_8bit()) return shot;
  shot.width = png->width;
  shot.height = png->height;
  shot.pixels = png->pixels;
  return shot;
}

using testing::file_lines;
using testing::file_text;

struct Entry {
  float score = 0;
  std::string name;
  float hits = 0, shots = 0, stage = 0;
};

// Five stored games and five empty entries, in the game's own file format.
const Entry kStored[] = {{100, "ANNA", 30, 60, 3},
                         {80, "BO", 20, 50, 2},
                         {60, "CY", 18, 40, 2},
                         {40, "DAN", 10, 30, 1},
                         {20, "EVE", 5, 20, 1}};

std::string stored_file() {
  std::string text;
  auto number = [&text](float value) { text += " " + std::to_string(static_cast<int>(value)) + " \r\n"; };
  for (int rank = 1; rank <= 10; ++rank) {
    const Entry entry = rank <= 5 ? kStored[rank - 1] : Entry{};
    number(entry.score);
    text += entry.name + "\r\n";
    number(entry.hits);
    number(entry.shots);
    number(entry.stage);
  }
  return text;
}

std::vector<Entry> read_entries(const fs::path& path) {
  const auto lines = file_lines(path);
  std::vector<Entry> entries;
  for (std::size_t k = 0; k + 5 <= lines.size(); k += 5) {
    entries.push_back(
        {std::stof(lines[k]), lines[k + 1], std::stof(lines[k + 2]), std::stof(lines[k + 3]), std::stof(lines[k + 4])});
  }
  return entries;
}

class ModesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = VARKO_DATA_DIR;
    if (fs::exists(data)) fs::copy(data, folder_.path() / "DATA", fs::copy_options::recursive);
    std::ofstream(folder_.path() / "VARKO.HI", std::ios::binary) << stored_file();
  }

  // Title skipped, the menu row chosen (0 Head vs CPU, 1 Head vs Head,
  // 2 Head & CPU vs Head), STAGE 1 answered.
  static std::string opening(int menu_row) {
    std::string script = "wait 1500\ntap enter\nwait 1000\n";
    for (int k = 0; k < menu_row; ++k) script += "tap down\nwait 300\n";
    return script + "tap enter\nwait 2500\ntap enter\n";
  }

  // The second pilot turns to face the player (A) and holds Tab while the
  // player sits still in the corner; then the end is answered and the title
  // comes back.
  static std::string duel(int menu_row) {
    return opening(menu_row) +
           "wait 200\npress a\nwait 486\nrelease a\nwait 200\npress tab\nwait 6000\n"
           "shot end.png\nrelease tab\ntap space\nwait 1000\ntap space\nwait 2000\n"
           "shot title.png\nquit\n";
  }

  int play(const std::string& script) {
    std::ofstream(folder_.path() / "game.txt") << script;
    const std::string command = "cd '" + folder_.path().string() +
                                "' && '" VARKO_BINARY "' --headless --script game.txt --seed 43200 > run.log 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Screenshot screenshot(const std::string& name) const { return read_screenshot(folder_.path() / name); }
  fs::path path(const std::string& name) const { return folder_.path() / name; }
  std::string log() const { return file_text(folder_.path() / "run.log"); }

  testing::TempFolder folder_;
};

TEST_F(ModesEndToEnd, HeadVsCpuClearsAStageLosesAndEntersAName) {
  // A slow sprinkler of gun shots from the corner: turning right with End
  // held clears stage 1 and wears the two planes of stage 2 down until
  // their lasers win. Space answers every wait on the way.
  std::string script = opening(0) + "wait 1400\npress right\npress end\n";
  for (int k = 0; k < 45; ++k) script += "wait 1000\ntap space\n";
  script +=
      "tap k\nwait 300\ntap i\nwait 300\ntap m\nwait 300\ntap enter\nwait 500\n"
      "shot named.png\n"
      "release end\nrelease right\ntap space\nwait 3000\nquit\n";
  ASSERT_EQ(play(script), 0) << log();

  const auto entries = read_entries(path("VARKO.HI"));
  ASSERT_EQ(entries.size(), 10u);
  int rank = 0;
  for (int k = 0; k < 10; ++k) {
    if (entries[static_cast<std::size_t>(k)].name == "KIM") rank = k + 1;
  }
  ASSERT_NE(rank, 0) << file_text(path("VARKO.HI"));
  const Entry& kim = entries[static_cast<std::size_t>(rank - 1)];
  EXPECT_EQ(kim.stage, 2);  // stage 1 was cleared
  EXPECT_GT(kim.score, 0);
  EXPECT_GT(kim.hits, 0);
  EXPECT_GE(kim.shots, kim.hits);
  // Ranked below every stored score that is not smaller; the rest moved down.
  int expected_rank = 1;
  for (const auto& stored : kStored) expected_rank += stored.score >= kim.score ? 1 : 0;
  EXPECT_EQ(rank, expected_rank);
  for (int k = 1; k <= 6; ++k) {
    if (k == rank) continue;
    const Entry& want = kStored[k < rank ? k - 1 : k - 2];
    EXPECT_EQ(entries[static_cast<std::size_t>(k - 1)].name, want.name) << "rank " << k;
    EXPECT_EQ(entries[static_cast<std::size_t>(k - 1)].score, want.score) << "rank " << k;
  }

  const Screenshot named = screenshot("named.png");
  ASSERT_EQ(named.width, 320);
  EXPECT_EQ(named.text(1, 13, 12), "Varko TOP 10");
  const std::string suffix = rank == 1 ? "st" : rank == 2 ? "nd" : "th";
  EXPECT_EQ(named.text(16, 1, 22), "HIGH SCORE!!! --- " + std::to_string(rank) + " " + suffix);
  EXPECT_EQ(named.text(17, 1, 25), "type your great NAME:KIM_");
  EXPECT_EQ(named.text(rank + 3, 2, 8), " " + std::to_string(rank) + ". KIM ");
  EXPECT_EQ(named.text(15, 1, 11), "Your Score:");
}

TEST_F(ModesEndToEnd, HeadVsHeadIsDecidedWithTwoWin) {
  // The second pilot turns to face the player (A) and holds Tab; the player
  // sits still in the corner and is shot down.
  const std::string script = duel(1);
  ASSERT_EQ(play(script), 0) << log();

  const Screenshot end = screenshot("end.png");
  ASSERT_EQ(end.width, 320);
  EXPECT_EQ(end.text(10, 10, 6), "2 WIN!");
  EXPECT_EQ(end.at(8 * 9 + 1, 8 * 9 + 1), 15);  // in the player's colour
  EXPECT_NE(end.text(1, 13, 12), "Varko TOP 10");
  // Back at the title, and the high scores untouched.
  EXPECT_NE(screenshot("title.png").text(10, 10, 6), "2 WIN!");
  EXPECT_EQ(file_text(path("VARKO.HI")), stored_file());
}

TEST_F(ModesEndToEnd, HeadAndCpuVsHeadEndsWithUserBroken) {
  const std::string script = duel(2);
  ASSERT_EQ(play(script), 0) << log();

  const Screenshot end = screenshot("end.png");
  ASSERT_EQ(end.width, 320);
  EXPECT_EQ(end.text(10, 10, 12), "USER BROKEN!");
  // The blast of radius 0 spares the second pilot: its bar is whole.
  EXPECT_EQ(end.at(200, 0), 33);
  EXPECT_EQ(end.at(201, 0), 0);
  EXPECT_NE(end.text(1, 13, 12), "Varko TOP 10");
  EXPECT_NE(screenshot("title.png").text(10, 10, 12), "USER BROKEN!");
  EXPECT_EQ(file_text(path("VARKO.HI")), stored_file());
}

}  // namespace
}  // namespace varko

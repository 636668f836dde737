/*
 * Runs start_up, and once the whole of run_program, in a temporary folder with a sound kit that
 * records its calls. Start-up reads the sound configuration, loads the driver and the music
 * module, starts the output and fills in the battle and tuning values. The tests steer it through
 * the files they put in the folder and the rig's channel map, and read the outcome from the
 * recorded calls, the game state, stderr and the files left behind.
 */
#include "shell/start_up.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_error.h"
#include "tests/rig.h"
#include "tests/shell_fixture.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::put_file;

class StartUp : public testing::InTempFolder {
 protected:
  // No check looks at the contents, only at whether the files are there: without them start_up
  // reports them on stderr, and tests that expect it silent would fail.
  void make_data_files() {
    fs::create_directory("DATA");
    put_file("DATA/RESOURCE.005", "driver");
    put_file("DATA/RESOURCE.006", "module");
  }
  // start_up with stderr caught; returns what was said.
  std::string run_start_up() {
    ::testing::internal::CaptureStderr();
    start_up(rig.game);
    return ::testing::internal::GetCapturedStderr();
  }
  SoundCall driver_load() const {
    // Anything but exactly one load gives an empty call, so a comparison of its arguments fails
    // for a missing load and for a repeated one.
    auto calls = rig.sound.named("sound_driver_load");
    return calls.size() == 1 ? calls[0] : SoundCall{};
  }
  testing::Rig rig;
};

struct ConfigCase {
  const char* label;
  std::optional<std::string> bytes;  // none: no file
  // Two signed 16-bit values, low byte first, with 0 for what the file is too short to hold. The
  // bytes 05 01 read as 5 + 256 = 261, and ff ff as -1.
  int16_t irq, dma;                  // as read
  // The driver gets the low byte alone, unsigned: 261 becomes 5 and -1 becomes 255.
  long driver_irq, driver_dma;       // as the driver sees them
};

TEST_F(StartUp, SoundConfigurationFile) {
  const ConfigCase cases[] = {
      {"missing", std::nullopt, 0, 0, 0, 0},
      {"empty", std::string(), 0, 0, 0, 0},
      {"two bytes", std::string("\x05\x00", 2), 5, 0, 5, 0},
      {"four bytes", std::string("\x07\x00\x01\x00", 4), 7, 1, 7, 1},
      {"bytes beyond are ignored", std::string("\x07\x00\x03\x00\x09\x09", 6), 7, 3, 7, 3},
      {"above 255, low byte only", std::string("\x05\x01\xff\xff", 4), 261, -1, 5, 255},
  };
  make_data_files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each run leaves a file behind, so it has to go before the next case; removing one that is
    // not there is no error.
    fs::remove("VARKO.CFG");
    if (c.bytes) put_file("VARKO.CFG", *c.bytes);
    rig.sound.calls.clear();
    EXPECT_EQ(run_start_up(), "");
    EXPECT_EQ(rig.game.sound.sound_irq, c.irq);
    EXPECT_EQ(rig.game.sound.sound_dma, c.dma);
    EXPECT_EQ(driver_load().args, (std::vector<long>{0, 16, 4096, 544, c.driver_irq, c.driver_dma}));
    // Never written: a missing file is created empty, any other stays as it was.
    ASSERT_TRUE(fs::exists("VARKO.CFG"));
    EXPECT_EQ(file_bytes("VARKO.CFG"), c.bytes.value_or(""));
  }
}

// Before the trap is armed, a file that cannot be created ends the program:
// nothing is made at the end of a link that leads nowhere.
TEST_F(StartUp, AConfigurationThatCannotBeCreatedEndsTheStart) {
  make_data_files();
  // The link itself exists but its target's folder does not, so opening the file for writing
  // cannot create it.
  fs::create_symlink("no-such-folder/VARKO.CFG", "VARKO.CFG");
  try {
    // Called directly, since a throw inside run_start_up would leave the capture of stderr open.
    start_up(rig.game);
    ADD_FAILURE() << "start_up went on";
  } catch (const RunError& error) {
    EXPECT_NE(std::string(error.what()).find("VARKO.CFG"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(rig.sound.named("sound_driver_load").empty());
  // is_symlink looks at the link itself, where exists would follow it and answer false.
  EXPECT_TRUE(fs::is_symlink("VARKO.CFG"));
  EXPECT_FALSE(fs::exists("no-such-folder"));
}

TEST_F(StartUp, BringsUpTheSoundKitInItsOrder) {
  make_data_files();
  run_start_up();
  std::vector<std::string> names;
  for (const auto& call : rig.sound.calls) names.push_back(call.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sound_driver_load", "sound_ems_present", "music_module_load",
                                             "sound_output_start"}));
  EXPECT_EQ(driver_load().text, "DATA/RESOURCE.005");
  // An opened module file, offset 0, no expanded memory.
  EXPECT_EQ(rig.sound.named("music_module_load")[0].args, (std::vector<long>{1, 0, 0}));
  EXPECT_EQ(rig.game.sound.sound_on, 1);
}

TEST_F(StartUp, MissingSoundFilesMeanASilentGameAndAreNeverCreated) {
  std::string said = run_start_up();
  // The folder once, and the two files in it.
  EXPECT_NE(said.find("the data folder DATA "), std::string::npos) << said;
  EXPECT_NE(said.find("neither RESOURCE.005 nor RESOURCE.006"), std::string::npos) << said;
  EXPECT_EQ(rig.sound.named("music_module_load")[0].args[0], 0);  // no file to hand over
  EXPECT_FALSE(fs::exists("DATA"));
  // The output is started even when there is no module to play.
  EXPECT_EQ(rig.sound.named("sound_output_start").size(), 1u);
}

TEST_F(StartUp, CountsTheModulesChannels) {
  struct Case {
    int used;
    long music, output;
  };
  make_data_files();
  // The output gets eight channels more than the module uses: 5 used channels give 13.
  for (const Case c : {Case{0, 0, 8}, Case{32, 32, 40}, Case{5, 5, 13}}) {
    SCOPED_TRACE(c.used);
    // 255 marks a channel as unused. The loop then spreads the used ones: as 7 and 32 share no
    // factor, k * 7 % 32 never hits a byte twice, and 5 channels land on bytes 0, 7, 14, 21 and
    // 28.
    rig.sound.channel_map.fill(255);
    // Used channels need not come first: every byte of the map counts.
    for (int k = 0; k < c.used; ++k)
      rig.sound.channel_map[static_cast<std::size_t>((k * 7) % 32)] = static_cast<uint8_t>(k);
    rig.sound.calls.clear();
    run_start_up();
    EXPECT_EQ(rig.game.sound.music_channels, c.music);
    EXPECT_EQ(rig.game.sound.output_channels, c.output);
    EXPECT_EQ(rig.sound.named("sound_output_start")[0].args, (std::vector<long>{c.output, 0}));
  }
}

TEST_F(StartUp, SizesTheBattleForFiftyAndFillsTheHitBoxes) {
  make_data_files();
  run_start_up();
  const Game& game = rig.game;
  EXPECT_EQ(game.battle.stage, 50);
  EXPECT_EQ(game.battle.planes.upper(), 50);
  EXPECT_EQ(game.battle.laser_count.upper(), 500);
  EXPECT_EQ(game.tuning.hit_scale_x, (std::array<float, 4>{0, 1, 1.3f, 1}));
  EXPECT_EQ(game.tuning.hit_scale_y, (std::array<float, 4>{0, 1, 1.5f, 1.8f}));
  EXPECT_EQ(game.tuning.player_outline, game.tuning.plane_outline);
  EXPECT_EQ(game.tuning.opponent_nose, "C0 U17");
  EXPECT_EQ(game.menu.game_mode, "");
}

TEST_F(StartUp, RunProgramAnswersAQuitRequestWithTheShutdown) {
  // No keys at all: the title waits until the rig's guard asks to quit.
  make_data_files();
  // Fixes the time of day, so the run does not depend on the hour it is started at.
  rig.clock.set_seed(43200);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run_program(rig.game), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::vector<std::string> names;
  for (const auto& call : rig.sound.calls) names.push_back(call.name);
  // The shutdown undoes the start from the top down: the music stops before the output, and the
  // module is freed before the driver.
  EXPECT_EQ(names, (std::vector<std::string>{"sound_driver_load", "sound_ems_present", "music_module_load",
                                             "sound_output_start", "music_start", "music_control", "music_stop",
                                             "sound_output_stop", "music_module_free", "sound_driver_free"}));
  EXPECT_EQ(rig.sound.named("music_control")[0].args, std::vector<long>{40});
  EXPECT_FALSE(rig.game.keys().installed());
  EXPECT_EQ(rig.game.screen().mode(), 0);
  EXPECT_EQ(file_bytes("VARKO.HI").size(), 220u);
}

}  // namespace
}  // namespace varko

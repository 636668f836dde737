#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xmp.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include "backends/window/driver_file.h"
#include "backends/window/xmp_sound_kit.h"
#include "tests/hostile_files.h"

namespace varko {
namespace {

const std::string kDriver = std::string(VARKO_DATA_DIR) + "/RESOURCE.005";
const std::string kModule = std::string(VARKO_DATA_DIR) + "/RESOURCE.006";

std::vector<char> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double rms(const std::vector<int16_t>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, v.size());
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

// A kit set up the way start-up sets it up, mixing only when asked.
struct KitFixture : ::testing::Test {
  XmpSoundKit kit{XmpSoundKit::Output::kManual};
  std::vector<std::string> said;
  ModuleHeader header;

  std::filesystem::path folder;  // the test's own

  void SetUp() override {
    kit.set_reporter([this](const std::string& what) { said.push_back(what); });
    std::string name = (std::filesystem::temp_directory_path() / "varko-kit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder = name;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  void load(const std::string& driver, const std::string& module) {
    kit.sound_driver_load(driver, 0, 16, 4096, 544, 7, 1);
    kit.sound_ems_present();
    const int fd = ::open(module.c_str(), O_RDONLY);
    int16_t flag = 0;
    kit.music_module_load(fd, 0, flag, header);
    if (fd >= 0) ::close(fd);
  }
  int channels_counted() const {
    int n = 0;
    for (int k = 0; k < ModuleHeader::kChannelMapSize; ++k)
      if (header.bytes[static_cast<std::size_t>(ModuleHeader::kChannelMapOffset + k)] != 255) ++n;
    return n;
  }
  std::vector<int16_t> render(double seconds) {
    std::vector<int16_t> out(static_cast<std::size_t>(seconds * kit.mix_rate()) * 2);
    for (std::size_t at = 0; at < out.size(); at += 512) {
      const int frames = static_cast<int>(std::min<std::size_t>(256, (out.size() - at) / 2));
      kit.mix(out.data() + at, frames);
    }
    return out;
  }
};

TEST(GeneratedModule, LoadsWithItsEffectsAndLastsOverAMinute) {
  const std::vector<char> bytes = read_all(kModule);
  ASSERT_FALSE(bytes.empty()) << kModule;
  EXPECT_LT(bytes.size(), 200u * 1024u);
  xmp_context c = xmp_create_context();
  ASSERT_EQ(xmp_load_module_from_memory(c, bytes.data(), static_cast<long>(bytes.size())), 0);
  xmp_module_info info{};
  xmp_get_module_info(c, &info);
  ASSERT_GE(info.mod->ins, 98);
  for (int number : {95, 97, 98}) {
    const xmp_instrument& ins = info.mod->xxi[number - 1];
    ASSERT_GE(ins.nsm, 1) << number;
    const xmp_sample& sample = info.mod->xxs[ins.sub[0].sid];
    EXPECT_GT(sample.len, 400) << number;
    EXPECT_FALSE(sample.flg & XMP_SAMPLE_LOOP) << number << " must end on its own";
  }
  ASSERT_EQ(xmp_start_player(c, 44100, 0), 0);
  xmp_frame_info frame{};
  xmp_get_frame_info(c, &frame);
  EXPECT_GE(frame.total_time, 60000);
  xmp_end_player(c);
  xmp_release_module(c);
  xmp_free_context(c);
}

TEST(DriverText, SettingsAndRefusals) {
  std::string problem;
  const auto generated = parse_driver_text(std::string(read_all(kDriver).data(), read_all(kDriver).size()), problem);
  ASSERT_TRUE(generated) << problem;
  EXPECT_EQ(generated->rate, 44100);
  EXPECT_EQ(generated->buffer, 256);

  const auto tuned =
      parse_driver_text("# made by hand\nVARKO-DRIVER 1\nrate 22050\r\nreverb 3\ninterpolation spline\n", problem);
  ASSERT_TRUE(tuned) << problem;
  EXPECT_EQ(tuned->rate, 22050);
  EXPECT_EQ(tuned->buffer, 256);
  EXPECT_EQ(tuned->interpolation, DriverSettings::Interpolation::kSpline);

  for (const char* bad : {"", "MZ\x90\x00", "VARKO-DRIVER 2\n", "VARKO-DRIVER 1\nrate 96000\n",
                          "VARKO-DRIVER 1\nbuffer 12x\n", "VARKO-DRIVER 1\ninterpolation cubic\n"}) {
    problem.clear();
    EXPECT_FALSE(parse_driver_text(bad, problem)) << bad;
    EXPECT_FALSE(problem.empty()) << bad;
  }
}

TEST_F(KitFixture, ChannelMapCountsTheModulesChannels) {
  load(kDriver, kModule);
  ASSERT_TRUE(kit.driver_ready());
  ASSERT_TRUE(kit.module_loaded());
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(channels_counted(), 6);
  for (int k = 0; k < ModuleHeader::kChannelMapSize; ++k)
    EXPECT_EQ(header.bytes[static_cast<std::size_t>(ModuleHeader::kChannelMapOffset + k)], k < 6 ? k : 255) << k;
  EXPECT_EQ(kit.music_channels(), 6);
}

TEST_F(KitFixture, MissingFilesMeanSilence) {
  load("/nonexistent/RESOURCE.005", "/nonexistent/RESOURCE.006");
  EXPECT_EQ(channels_counted(), 0);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_NE(kit.sound_output_start(8, 0), 0);
    kit.music_start();
    kit.music_control(40);
    kit.sample_play(1, 98, 9400, 64, 255);
    kit.music_stop();
    kit.sound_output_stop();
    load("/nonexistent/RESOURCE.005", "/nonexistent/RESOURCE.006");
  }
  kit.music_module_free();
  kit.sound_driver_free();
  kit.sound_driver_free();
  // The game says what is missing; the kit adds nothing of its own.
  EXPECT_TRUE(said.empty());
  EXPECT_FALSE(kit.output_running());
}

TEST_F(KitFixture, AModuleWithoutADriverStillFillsTheMap) {
  load("/nonexistent/RESOURCE.005", kModule);
  EXPECT_EQ(channels_counted(), 6);
  EXPECT_NE(kit.sound_output_start(14, 0), 0);
  EXPECT_TRUE(said.empty());
}

TEST_F(KitFixture, UnusableFilesAreSaidOnce) {
  const std::string driver = (folder / "not_a_driver").string();
  const std::string module = (folder / "not_a_module").string();
  std::ofstream(driver) << "DEVICE=C:\\SB16\\DIAGNOSE.EXE\r\n";
  std::ofstream(module) << "VARKO.HI is not music either\r\n";
  for (int pass = 0; pass < 2; ++pass) {
    load(driver, module);
    EXPECT_NE(kit.sound_output_start(8, 0), 0);
    kit.sample_play(1, 98, 9400, 64, 255);
  }
  EXPECT_FALSE(kit.driver_ready());
  EXPECT_FALSE(kit.module_loaded());
  EXPECT_EQ(channels_counted(), 0);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_NE(said[0].find("not_a_driver"), std::string::npos) << said[0];
  EXPECT_NE(said[1].find("music module"), std::string::npos) << said[1];
}

// Whatever stands under the driver's name, the kit neither hangs nor throws
// nor reads without end: no sound, and the game has said why. A module past
// its bound is not read whole.
TEST_F(KitFixture, AHostileDriverOrModuleMeansSilence) {
  for (const testing::Hostile& hostile : testing::hostile_files()) {
    SCOPED_TRACE(hostile.label);
    const auto path = folder / ("driver-" + std::to_string(&hostile - testing::hostile_files().data()));
    hostile.make(path, folder);
    const testing::Bounded run = testing::run_bounded([&] {
      try {
        XmpSoundKit fresh{XmpSoundKit::Output::kManual};
        return fresh.sound_driver_load(path.string(), 0, 16, 4096, 544, 7, 1) != 0 && !fresh.driver_ready() ? 0 : 1;
      } catch (...) {
        return 3;
      }
    });
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testing::type_at(path), hostile.type);
  }
  testing::make_huge(folder / "huge", folder);
  const testing::Bounded run = testing::run_bounded([&] {
    load(kDriver, (folder / "huge").string());
    return !kit.module_loaded() && said.size() == 1 && said[0].find("music module") != std::string::npos ? 0 : 1;
  });
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.status, 0);
}

TEST_F(KitFixture, RatesBecomeNotesAroundTheEffectsOwnRate) {
  load(kDriver, kModule);
  struct Case {
    int16_t sample;
    int32_t rate;
    int note;
  };
  for (const Case c : {Case{98, 8000, 60},
                       {98, 9400, 63},
                       {95, 8000, 60},
                       {97, 7000, 58},
                       {97, 8999, 62},
                       {97, 16000, 72},
                       {97, 4000, 48},
                       {97, 0, -1},
                       {96, 8000, -1},
                       {0, 8000, -1},
                       {99, 8000, -1}}) {
    EXPECT_EQ(kit.note_for_rate(c.sample, c.rate), c.note) << c.sample << " at " << c.rate;
  }
}

TEST_F(KitFixture, MusicPlaysAtItsLevelAndStopsUnderTheEffects) {
  load(kDriver, kModule);
  ASSERT_EQ(kit.sound_output_start(14, 0), 0);
  EXPECT_TRUE(kit.output_running());
  EXPECT_LT(rms(render(0.5)), 1.0) << "no music before music_start";
  kit.music_start();
  const double full = rms(render(4));
  EXPECT_GT(full, 500);
  kit.music_stop();
  kit.music_start();  // from the top again, now at the game's level
  kit.music_control(40);
  const double level40 = rms(render(4));
  EXPECT_NEAR(level40 / full, 40.0 / 64.0, 0.1);

  kit.music_stop();
  render(0.5);  // let the last notes die away
  EXPECT_LT(rms(render(0.3)), 1.0);
  // The effects play on while the music is stopped.
  kit.sample_play(7, 98, 9400, 64, 255);
  EXPECT_GT(rms(render(0.1)), 500);
}

// A replay's seek takes the music to the pattern at the time sought, round
// the module's length; one that finds it there already leaves it alone.
TEST_F(KitFixture, ASeekTakesTheMusicToItsTimeRoundItsLength) {
  double length = 0;  // seconds
  {
    const std::vector<char> bytes = read_all(kModule);
    xmp_context c = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(c, bytes.data(), static_cast<long>(bytes.size())), 0);
    ASSERT_EQ(xmp_start_player(c, 44100, 0), 0);
    xmp_frame_info frame{};
    xmp_get_frame_info(c, &frame);
    length = frame.total_time / 1000.0;
    xmp_end_player(c);
    xmp_release_module(c);
    xmp_free_context(c);
  }
  load(kDriver, kModule);
  ASSERT_EQ(kit.sound_output_start(14, 0), 0);
  kit.music_start();
  render(0.2);
  struct Case {
    double sought, from, to;
  };
  // A pattern of the module lasts some seconds: the seek lands at its top.
  for (const Case& c : {Case{30, 22, 30.1}, Case{length + 3, 0, 3.1}, Case{2 * length + 40, 32, 40.1}}) {
    kit.seek_music(c.sought);
    render(0.05);
    EXPECT_GE(kit.music_seconds(), c.from) << c.sought;
    EXPECT_LE(kit.music_seconds(), c.to) << c.sought;
  }
  const double there = kit.music_seconds();
  render(1);
  kit.seek_music(there + 1.3);  // within half a second of where it stands
  render(0.05);
  EXPECT_NEAR(kit.music_seconds(), there + 1.05, 0.1) << "played on, not sent back";
}

TEST_F(KitFixture, EffectsSoundOnTheirChannelAtTheirRateAndSoon) {
  load(kDriver, kModule);
  ASSERT_EQ(kit.sound_output_start(14, 0), 0);
  const double frame_seconds = 1.0 / kit.mix_rate();
  // Channels 7..14 are the effects'; 6 is the music's last, 15 is beyond.
  for (int16_t channel : {6, 15}) {
    kit.sample_play(channel, 98, 8000, 64, 255);
    EXPECT_LT(rms(render(0.2)), 1.0) << channel;
  }
  // Heard within a few milliseconds wherever the mixer stands, and for as
  // long at every start.
  auto sound_of = [&](int16_t channel, int32_t rate) {
    kit.sample_play(channel, 98, rate, 64, 255);
    const std::vector<int16_t> out = render(0.25);
    std::size_t first = 0, last = out.size();
    while (first < out.size() && std::abs(out[first]) < 64) ++first;
    while (last > first && std::abs(out[last - 1]) < 64) --last;
    // Two samples to a frame: whole frames first, then seconds.
    const std::size_t first_frame = first / 2, frames = (last - first) / 2;
    return std::make_pair(static_cast<double>(first_frame) * frame_seconds,
                          static_cast<double>(frames) * frame_seconds);
  };
  const double heard = sound_of(7, 8000).second;
  EXPECT_GT(heard, 0.08);
  for (double offset : {0.0, 0.0031, 0.0077, 0.0093}) {
    render(0.3 + offset);
    const auto [delay, length] = sound_of(7, 8000);
    EXPECT_LT(delay, 0.012) << offset;
    EXPECT_NEAR(length, heard, 0.003) << offset;
  }
  // Twice the rate, half the length.
  render(0.3);
  EXPECT_NEAR(sound_of(14, 16000).second, heard / 2, 0.003);
  // Level 0 is silence.
  render(0.3);
  kit.sample_play(8, 97, 8000, 0, 255);
  EXPECT_LT(rms(render(0.2)), 1.0);
}

TEST_F(KitFixture, StopStartAndFreeInTheGamesOrder) {
  load(kDriver, kModule);
  // Sound off and on again (key M), twice.
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(kit.sound_output_start(14, 0), 0);
    kit.music_start();
    kit.music_control(40);
    EXPECT_GT(rms(render(2)), 300);
    kit.music_stop();
    kit.sound_output_stop();
    EXPECT_FALSE(kit.output_running());
    EXPECT_LT(rms(render(0.2)), 1.0);
    kit.sample_play(7, 98, 9400, 64, 255);  // nothing to play on
  }
  kit.music_module_free();
  kit.sound_driver_free();
  kit.sound_driver_free();
  EXPECT_FALSE(kit.driver_ready());
  EXPECT_FALSE(kit.module_loaded());
  EXPECT_NE(kit.sound_output_start(14, 0), 0);
  EXPECT_TRUE(said.empty());
}

// Through SDL's audio, with its dummy device or with none at all.
TEST(XmpSoundKitDevice, SmallBlocksInAStageLargeOnesOutsideAndNoDevice) {
  struct Case {
    const char* driver;
    bool works;
  };
  for (const Case c : {Case{"dummy", true}, {"no-such-audio-driver", false}}) {
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    std::vector<std::string> said;
    XmpSoundKit kit;
    kit.set_reporter([&said](const std::string& what) { said.push_back(what); });
    kit.sound_driver_load(kDriver, 0, 16, 4096, 544, 7, 1);
    const int fd = ::open(kModule.c_str(), O_RDONLY);
    ModuleHeader header;
    int16_t flag = 0;
    kit.music_module_load(fd, 0, flag, header);
    ::close(fd);
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(kit.sound_output_start(14, 0) == 0, c.works) << c.driver;
      kit.music_start();
      kit.music_control(40);
      kit.sample_play(7, 98, 9400, 64, 255);
      kit.set_paused(true);
      kit.set_paused(false);
      if (c.works) {
        EXPECT_TRUE(kit.output_running());
        // Outside a stage the blocks are large: the music wakes the machine
        // seldom. While one runs, 25 ms from call to sound at most: the
        // block plus a mixer tick. The music plays on across the change.
        EXPECT_GE(kit.block_frames(), 1024);
        kit.expect_effects(true);
        kit.wait_for_blocks();
        EXPECT_TRUE(kit.output_running());
        EXPECT_LE(kit.block_frames() / static_cast<double>(kit.mix_rate()), 0.012);
        kit.sample_play(7, 98, 9400, 64, 255);
        kit.expect_effects(false);
        kit.wait_for_blocks();
        EXPECT_TRUE(kit.output_running());
        EXPECT_GE(kit.block_frames(), 1024);
        // The change goes on beside the game: asked again before it is
        // done, the device ends with the blocks asked for last.
        // (The pause only makes it likely that the change is under way: the
        // outcome is the same whenever the second call comes.)
        kit.expect_effects(true);
        kit.sample_play(7, 98, 9400, 64, 255);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kit.expect_effects(false);
        kit.wait_for_blocks();
        EXPECT_TRUE(kit.output_running());
        EXPECT_GE(kit.block_frames(), 1024);
      }
      kit.music_stop();
      kit.sound_output_stop();
    }
    kit.music_module_free();
    kit.sound_driver_free();
    EXPECT_EQ(said.size(), c.works ? 0u : 1u) << c.driver;
  }
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace varko

// The two DATA files from arbitrary bytes, through the window's sound kit: a
// driver description and a music module. Neither may bring the game down: a
// file the kit cannot use means silence, and whatever it loaded plays.
//
// The first byte chooses the scene: bit 0 sends the rest as the driver file
// (with the game's own module), otherwise as the module (with the game's own
// driver file); bits 1-3 give the driver's file offset.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "backends/window/driver_file.h"
#include "backends/window/xmp_sound_kit.h"
#include "fuzz/fuzz_support.h"
#include "platform/sound_kit.h"

namespace {

constexpr const char* kDriver = "RESOURCE.005";
constexpr const char* kModule = "RESOURCE.006";

// The game's own module, from the build's DATA folder, for the driver scenes.
std::string& own_module() {
  static std::string module;
  return module;
}

constexpr const char* kGoodDriver = "VARKO-DRIVER 1\nrate 22050\nbuffer 256\ninterpolation linear\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  own_module() = varko::fuzz::read_bytes(VARKO_FUZZ_DATA_DIR "/RESOURCE.006").value_or(std::string());
  varko::fuzz::enter_private_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  varko::fuzz::clear_folder();
  const uint8_t scene = size > 0 ? data[0] : 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  const bool driver_scene = (scene & 1) != 0;
  const int32_t offset = (scene >> 1) & 7;

  // The driver text on its own: a reason whenever it is refused.
  if (driver_scene) {
    std::string problem;
    const auto settings = varko::parse_driver_text(bytes, problem);
    if (settings) {
      FUZZ_CHECK(settings->rate >= 8000 && settings->rate <= 48000);
      FUZZ_CHECK(settings->buffer >= 64 && settings->buffer <= 4096);
    } else {
      FUZZ_CHECK(!problem.empty());
    }
  }

  varko::fuzz::write_bytes(kDriver, driver_scene ? bytes : kGoodDriver);
  varko::fuzz::write_bytes(kModule, driver_scene ? own_module() : bytes);

  varko::XmpSoundKit kit(varko::XmpSoundKit::Output::kManual);
  kit.set_reporter([](const std::string& what) { FUZZ_CHECK(!what.empty()); });
  kit.sound_driver_load(kDriver, driver_scene ? offset : 0, 16, 4096, 544, 5, 1);
  const int ems = kit.sound_ems_present();
  int16_t flag = ems != 0 ? 1 : 0;
  varko::ModuleHeader header;
  const int fd = ::open(kModule, O_RDONLY);
  kit.music_module_load(fd, 0, flag, header);
  if (fd >= 0) ::close(fd);

  int16_t channels = 0;
  for (int k = 0; k < varko::ModuleHeader::kChannelMapSize; ++k)
    if (header.bytes[static_cast<std::size_t>(varko::ModuleHeader::kChannelMapOffset + k)] != 255) ++channels;
  FUZZ_CHECK(channels == kit.music_channels());
  if (!kit.module_loaded()) FUZZ_CHECK(channels == 0);

  kit.sound_output_start(static_cast<int16_t>(channels + 8), 0);
  kit.music_start();
  kit.music_control(40);
  std::array<int16_t, 2 * 512> block{};
  for (int k = 0; k < 8; ++k) {
    // The three effects of the game, on its effect channels, then some mixing.
    kit.sample_play(static_cast<int16_t>(channels + 1 + k % 8), static_cast<int16_t>(95 + k % 4), 7000 + 300 * k, 64,
                    255);
    kit.mix(block.data(), 512);
  }
  kit.music_stop();
  kit.sound_output_stop();
  kit.sound_output_start(static_cast<int16_t>(channels + 8), 0);
  kit.music_start();
  kit.mix(block.data(), 512);
  kit.music_stop();
  kit.sound_output_stop();
  kit.music_module_free();
  kit.sound_driver_free();
  kit.sound_driver_free();
  return 0;
}

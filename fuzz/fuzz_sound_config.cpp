// "VARKO.CFG" from arbitrary bytes. The first two 16-bit little-endian words
// are the interrupt and the DMA channel, what the file lacks reads as 0, and
// the game never changes the file. The first byte of an input chooses the
// scene: 0 a file with the rest of the bytes, 1 no file (it is created
// empty), 2 a folder in its place (a run-time error naming the file, which
// ends the start).
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/run_error.h"
#include "shell/start_up.h"
#include "tests/rig.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  varko::fuzz::enter_private_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  varko::fuzz::clear_folder();
  const int scene = size > 0 ? data[0] % 3 : 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
  if (scene == 0) varko::fuzz::write_bytes("VARKO.CFG", bytes);
  if (scene == 2 && ::mkdir("VARKO.CFG", 0755) != 0) varko::fuzz::fault("cannot make the folder");

  varko::testing::Rig rig;
  try {
    varko::read_sound_config(rig.game);
    if (scene == 2) varko::fuzz::fault("a folder read as a file");
  } catch (const varko::RunError& error) {
    if (scene != 2) varko::fuzz::fault("read_sound_config threw");
    FUZZ_CHECK(std::string(error.what()).find("VARKO.CFG") != std::string::npos);
    return 0;
  } catch (...) {
    varko::fuzz::fault("read_sound_config threw something other than a run-time error");
  }

  auto byte = [&](std::size_t at) { return scene == 0 && at < bytes.size() ? static_cast<uint8_t>(bytes[at]) : 0; };
  const auto word = [&](std::size_t at) {
    return static_cast<int16_t>(static_cast<uint16_t>(byte(at) | byte(at + 1) << 8));
  };
  FUZZ_CHECK(rig.game.sound.sound_irq == word(0));
  FUZZ_CHECK(rig.game.sound.sound_dma == word(2));

  const auto now = varko::fuzz::read_bytes("VARKO.CFG");
  if (scene == 0) FUZZ_CHECK(now.has_value() && *now == bytes);
  if (scene == 1) FUZZ_CHECK(now.has_value() && now->empty());
  return 0;
}

/*
 * Each sound request appends one SoundCall to calls, in order of arrival, and answers zero where a
 * result is due. The order of calls is not checked, so a stop before any start is recorded like
 * the rest.
 */
#include "platform/sound_kit.h"

namespace varko {

// Without this the bytes would be indeterminate, as the array has no initialiser of its own.
RecordingSoundKit::RecordingSoundKit() { channel_map.fill(255); }

// An irq or dma of -1 is recorded as 255, and the file name goes to text, not args.
int RecordingSoundKit::sound_driver_load(const std::string& file, int32_t offset, int16_t voices, int16_t buffer,
                                         int16_t port, int16_t irq, int16_t dma) {
  // The driver sees only the low byte of the interrupt line and DMA channel.
  calls.push_back({"sound_driver_load", {offset, voices, buffer, port, irq & 0xFF, dma & 0xFF}, file});
  return 0;
}
int RecordingSoundKit::sound_ems_present() {
  calls.push_back({"sound_ems_present", {}, {}});
  return 0;
}
void RecordingSoundKit::music_module_load(int fd, int32_t offset, int16_t& flag, ModuleHeader& header) {
  // The descriptor becomes 1 or 0, as its number can differ between runs; flag is recorded before
  // the zero below replaces it.
  calls.push_back({"music_module_load", {fd >= 0 ? 1 : 0, offset, flag}, {}});
  for (int k = 0; k < ModuleHeader::kChannelMapSize; ++k)
    header.bytes[static_cast<std::size_t>(ModuleHeader::kChannelMapOffset + k)] =
        channel_map[static_cast<std::size_t>(k)];
  flag = 0;
}
int32_t RecordingSoundKit::sound_output_start(int16_t channels, int16_t mode) {
  calls.push_back({"sound_output_start", {channels, mode}, {}});
  return 0;
}
void RecordingSoundKit::music_start() { calls.push_back({"music_start", {}, {}}); }
uint8_t RecordingSoundKit::music_control(int16_t op) {
  calls.push_back({"music_control", {op}, {}});
  return 0;
}
void RecordingSoundKit::sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) {
  calls.push_back({"sample_play", {channel, sample, rate, level, pan}, {}});
}
void RecordingSoundKit::music_stop() { calls.push_back({"music_stop", {}, {}}); }
void RecordingSoundKit::sound_output_stop() { calls.push_back({"sound_output_stop", {}, {}}); }
void RecordingSoundKit::music_module_free() { calls.push_back({"music_module_free", {}, {}}); }
void RecordingSoundKit::sound_driver_free() { calls.push_back({"sound_driver_free", {}, {}}); }

// Returns copies, so later calls leave the result unchanged; no match gives an empty vector.
std::vector<SoundCall> RecordingSoundKit::named(const std::string& name) const {
  std::vector<SoundCall> out;
  for (const auto& call : calls)
    if (call.name == name) out.push_back(call);
  return out;
}

}  // namespace varko

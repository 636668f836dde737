#pragma once
// What the game asks of the sound kit: a driver, a music module whose samples
// double as the effects, and a mixer with numbered channels. Backends provide
// it; the headless one records every call.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varko {

// The module's header as the game sees it: bytes 81..112 are the channel map,
// one byte per music channel, 255 for a channel the module does not use.
struct ModuleHeader {
  static constexpr int kChannelMapOffset = 81;
  static constexpr int kChannelMapSize = 32;
  std::array<uint8_t, 128> bytes{};
};

class SoundKit {
 public:
  virtual ~SoundKit() = default;

  virtual int sound_driver_load(const std::string& file, int32_t offset, int16_t voices, int16_t buffer, int16_t port,
                                int16_t irq, int16_t dma) = 0;
  virtual int sound_ems_present() = 0;
  // fd: a file descriptor of the module file opened for reading, or -1 when it
  // could not be opened. flag goes in as the expanded-memory flag and comes
  // back as the load status.
  virtual void music_module_load(int fd, int32_t offset, int16_t& flag, ModuleHeader& header) = 0;
  virtual int32_t sound_output_start(int16_t channels, int16_t mode) = 0;
  virtual void music_start() = 0;
  virtual uint8_t music_control(int16_t op) = 0;
  virtual void sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) = 0;
  virtual void music_stop() = 0;
  virtual void sound_output_stop() = 0;
  virtual void music_module_free() = 0;
  virtual void sound_driver_free() = 0;

  // Not a call of the kit the game was written for: a hint that effects may
  // start at any moment from now on (a game runs) or not (the title and the
  // menu), so that a kit can trade quick effects against fewer wake-ups.
  // Changes nothing that is heard. Returns the hint it replaces.
  virtual bool expect_effects(bool soon) {
    const bool before = effects_hint_;
    effects_hint_ = soon;
    return before;
  }
  // False for a kit that plays nothing whatever its files (a headless run):
  // missing sound files are then nothing to tell.
  virtual bool audible() const { return true; }

 private:
  bool effects_hint_ = false;
};

// One recorded kit call: its name and its whole-number arguments in order.
struct SoundCall {
  std::string name;
  std::vector<long> args;
  std::string text{};  // a file name, where the call takes one
  bool operator==(const SoundCall&) const = default;
};

// The sound kit of tests and headless runs: plays nothing, remembers every
// call, and hands back the channel map it is given (all 255 by default).
class RecordingSoundKit : public SoundKit {
 public:
  RecordingSoundKit();

  std::vector<SoundCall> calls;
  std::array<uint8_t, ModuleHeader::kChannelMapSize> channel_map;

  int sound_driver_load(const std::string& file, int32_t offset, int16_t voices, int16_t buffer, int16_t port,
                        int16_t irq, int16_t dma) override;
  int sound_ems_present() override;
  void music_module_load(int fd, int32_t offset, int16_t& flag, ModuleHeader& header) override;
  int32_t sound_output_start(int16_t channels, int16_t mode) override;
  void music_start() override;
  uint8_t music_control(int16_t op) override;
  void sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) override;
  void music_stop() override;
  void sound_output_stop() override;
  void music_module_free() override;
  void sound_driver_free() override;

  // Calls with this name, in order.
  std::vector<SoundCall> named(const std::string& name) const;
};

}  // namespace varko

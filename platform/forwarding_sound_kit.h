#pragma once
// A sound kit that stands between the game and another kit and passes every
// call on: the kits that change a few calls (held back while a rollback
// plays again, noted for a replay's seeks, kept across a viewer's runs)
// override those and leave the rest to this.
#include <cstdint>
#include <string>

#include "platform/sound_kit.h"

namespace varko {

class ForwardingSoundKit : public SoundKit {
 public:
  explicit ForwardingSoundKit(SoundKit& inner) : inner_(inner) {}

  int sound_driver_load(const std::string& file, int32_t offset, int16_t voices, int16_t buffer, int16_t port,
                        int16_t irq, int16_t dma) override {
    return inner_.sound_driver_load(file, offset, voices, buffer, port, irq, dma);
  }
  int sound_ems_present() override { return inner_.sound_ems_present(); }
  void music_module_load(int fd, int32_t offset, int16_t& flag, ModuleHeader& header) override {
    inner_.music_module_load(fd, offset, flag, header);
  }
  int32_t sound_output_start(int16_t channels, int16_t mode) override {
    return inner_.sound_output_start(channels, mode);
  }
  void music_start() override { inner_.music_start(); }
  uint8_t music_control(int16_t op) override { return inner_.music_control(op); }
  void sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) override {
    inner_.sample_play(channel, sample, rate, level, pan);
  }
  void music_stop() override { inner_.music_stop(); }
  void sound_output_stop() override { inner_.sound_output_stop(); }
  void music_module_free() override { inner_.music_module_free(); }
  void sound_driver_free() override { inner_.sound_driver_free(); }
  bool expect_effects(bool soon) override { return inner_.expect_effects(soon); }
  bool audible() const override { return inner_.audible(); }

 protected:
  SoundKit& inner() { return inner_; }

 private:
  SoundKit& inner_;
};

}  // namespace varko

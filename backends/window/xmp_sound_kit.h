#pragma once
// The sound kit of the window: libxmp plays the music module and, on eight
// channels of its own mixer, the module's instruments as effects; SDL takes
// the mixed sound to the audio device.
//
// What the game's numbers mean here:
//   sound_driver_load(file, offset, 16, 4096, 544, irq, dma)
//     file     the driver description (backends/window/driver_file.h), read
//              from `offset` on
//     16       the fewest mixer voices; the kit asks libxmp for at least the
//              music's channels plus the eight effect channels
//     4096     the most bytes of mixed sound held in one audio block
//              while a stage runs: 1024 frames of 16-bit stereo; the
//              driver's own "buffer" line asks for less (256 frames, 5.8 ms
//              at 44100 Hz). Outside a stage, where no effect can start, the
//              blocks are 2048 frames, so that the music wakes the machine
//              21 times a second rather than 172.
//     544, irq, dma
//              the card's port 0x220, interrupt and DMA channel: there is no
//              card to address, SDL picks the audio device
//   music_control(40)
//              40 is the music's level out of 64, which keeps it under the
//              effects (always at full level); returns 0
//   sample_play(channel, sample, rate, level, 255)
//     channel  above the music's channels: music_channels + 1..8 are the
//              effect channels 0..7
//     sample   the module's instrument by its tracker number (1 is first)
//     rate     samples per second. libxmp plays an instrument by note, with
//              note 60 at the instrument's base rate (8363 Hz moved by its
//              relative note and finetune), so the note is
//              60 + 12 * log2(rate / base rate), rounded: within 3 % of the
//              asked rate. Rate 0 plays nothing.
//     level    0..64, as libxmp's volume
//     255      the sample's own place in the stereo field (the centre);
//              0..254 would place it from left to right
// Nothing here is fatal: without a driver file, a module or an audio device
// the game plays on in silence. A file that is not there the game finds and
// says itself; the kit says once on stderr what only it can see: a driver
// file or a module it cannot use, no audio device.
#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "backends/window/driver_file.h"
#include "platform/sound_kit.h"

namespace varko {

class XmpSoundKit : public SoundKit {
 public:
  // kDevice plays through SDL; kManual opens no device and mixes only when
  // asked to by mix(), for tests.
  enum class Output { kDevice, kManual };
  static constexpr int kEffectChannels = 8;

  explicit XmpSoundKit(Output output = Output::kDevice);
  ~XmpSoundKit() override;
  XmpSoundKit(const XmpSoundKit&) = delete;
  XmpSoundKit& operator=(const XmpSoundKit&) = delete;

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

  // The music at `share` of its tempo (--speed): the tune's rows come that
  // much further apart, its notes keep their pitch (a tape played slowly
  // would drop them, an octave at half speed, and the effects the game
  // pitches itself would no longer sit with the tune).
  void set_pace(double share);
  // While the window has lost focus the sound holds still.
  void set_paused(bool paused);
  // A replay's seek: the music goes to `seconds` from its top (round its
  // length, to the start of the pattern there), unless it stands within
  // half a second of it already.
  void seek_music(double seconds);
  // Where the music stands, in seconds from its top, as last mixed.
  double music_seconds() const;
  // And in the module's own terms: its order position and row, as last mixed.
  std::pair<int, int> music_place() const;
  // Small blocks while effects may start at any moment (a stage runs),
  // large ones otherwise.
  bool expect_effects(bool soon) override;
  static constexpr int kRelaxedBlockFrames = 2048;
  // Waits until the device has the blocks last asked for (the change goes on
  // beside the game).
  void wait_for_blocks();
  // Blocks mixed so far: the audio thread counts them.
  uint64_t blocks_mixed() const { return blocks_mixed_.load(std::memory_order_acquire); }

  // Mixes `frames` stereo 16-bit frames; silence while output is stopped.
  // The audio thread calls it; in manual output, tests do.
  void mix(int16_t* out, int frames);

  // Where the kit says what is missing (stderr unless told otherwise).
  void set_reporter(std::function<void(const std::string&)> reporter) { reporter_ = std::move(reporter); }

  // State, for the window and tests.
  bool driver_ready() const { return driver_.has_value(); }
  const std::optional<DriverSettings>& driver() const { return driver_; }
  bool module_loaded() const { return module_loaded_; }
  bool output_running() const { return player_running_.load(); }
  bool music_playing() const { return music_playing_; }
  int music_channels() const { return music_channels_; }
  int mix_rate() const { return mix_rate_; }
  int block_frames() const { return block_frames_.load(); }
  // The note that plays instrument `sample` at `rate`, or -1 for none.
  int note_for_rate(int16_t sample, int32_t rate) const;

 private:
  void say_once(const std::string& what);
  void lock();
  void unlock();
  void apply_music_volume();
  void stop_output();
  int wanted_block_frames() const;
  // A new device, paused, with blocks of about `frames`; none with the
  // problem.
  SDL_AudioDeviceID open_device(int frames, int& have_frames, std::string& problem);
  void close_device();
  void switch_blocks();
  void say_problem();
  void release_module();

  Output output_;
  void* context_ = nullptr;  // xmp_context
  std::optional<DriverSettings> driver_;
  int voices_ = 16;
  int block_bytes_limit_ = 4096;
  bool module_loaded_ = false;
  int music_channels_ = 0;
  bool audio_subsystem_ = false;
  // The device, its pause and the change of blocks, between the game's
  // thread and the one that changes devices. Taken before the device's own
  // lock, never after it.
  std::mutex device_mutex_;
  SDL_AudioDeviceID device_ = 0;
  int device_frames_ = 0;  // the blocks the device was asked for
  int wanted_frames_ = 0;  // and those asked for last
  bool switching_ = false;
  std::string problem_;  // what the change ran into, said on the game's thread
  std::thread switcher_;
  std::atomic<bool> player_running_{false};
  bool music_playing_ = false;
  bool paused_ = false;
  int music_level_ = 64;
  double pace_ = 1.0;
  int mix_rate_ = 0;
  std::atomic<int> block_frames_{0};
  bool effects_expected_ = false;
  int silent_frames_ = 0;  // of stopped music and no effect, in a row
  std::atomic<uint64_t> blocks_mixed_{0};
  std::set<std::string> said_;
  std::function<void(const std::string&)> reporter_;
};

}  // namespace varko

#include "backends/window/xmp_sound_kit.h"

#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/game_file.h"
#include "platform/shown_text.h"

namespace varko {

namespace {

xmp_context ctx(void* context) { return static_cast<xmp_context>(context); }

void audio_callback(void* userdata, Uint8* stream, int len) {
  static_cast<XmpSoundKit*>(userdata)->mix(reinterpret_cast<int16_t*>(stream), len / 4);
}

int largest_power_of_two_up_to(int n) {
  int p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

}  // namespace

XmpSoundKit::XmpSoundKit(Output output) : output_(output), context_(xmp_create_context()) {
  reporter_ = [](const std::string& what) { std::fprintf(stderr, "varko: %s\n", what.c_str()); };
}

XmpSoundKit::~XmpSoundKit() {
  stop_output();
  release_module();
  if (context_) xmp_free_context(ctx(context_));
  if (audio_subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void XmpSoundKit::say_once(const std::string& what) {
  if (said_.insert(what).second && reporter_) reporter_(what);
}

void XmpSoundKit::lock() {
  device_mutex_.lock();
  if (device_) SDL_LockAudioDevice(device_);
}
void XmpSoundKit::unlock() {
  if (device_) SDL_UnlockAudioDevice(device_);
  device_mutex_.unlock();
}

int XmpSoundKit::sound_driver_load(const std::string& file, int32_t offset, int16_t voices, int16_t buffer,
                                   int16_t /*port*/, int16_t /*irq*/, int16_t /*dma*/) {
  driver_.reset();
  voices_ = std::max<int>(voices, 1);
  block_bytes_limit_ = buffer > 0 ? buffer : 4096;
  // A file that cannot be had (missing, not a regular file, too long) the
  // game has found and said itself.
  std::string text;
  int trouble = 0;
  if (!read_game_file(file, kDriverFileLimit, text, trouble)) return 1;
  text.erase(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max<int32_t>(offset, 0))));
  std::string problem;
  auto settings = parse_driver_text(text, problem);
  if (!settings) {
    say_once("no sound: the sound driver \"" + shown_text(file) + "\": " + problem);
    return 1;
  }
  driver_ = *settings;
  return 0;
}

// No expanded memory here: the module lives in ordinary memory.
int XmpSoundKit::sound_ems_present() { return 0; }

void XmpSoundKit::music_module_load(int fd, int32_t offset, int16_t& flag, ModuleHeader& header) {
  release_module();
  header.bytes.fill(0);
  std::fill_n(header.bytes.begin() + ModuleHeader::kChannelMapOffset, ModuleHeader::kChannelMapSize, uint8_t{255});
  flag = 1;
  if (fd < 0) return;  // the game has said so
  // The game hands over an open file; read it whole from the offset on.
  if (!seek_open_game_file(fd, offset) && offset != 0) {
    say_once("no music: the music module cannot be read");
    return;
  }
  std::string bytes;
  int trouble = 0;
  if (!read_open_game_file(fd, kModuleFileLimit, bytes, trouble)) {
    say_once("no music: the music module cannot be read (" + game_file_problem_text(trouble, kModuleFileLimit) + ")");
    return;
  }
  if (bytes.empty()) {
    say_once("no music: the music module is empty");
    return;
  }
  if (!context_ || xmp_load_module_from_memory(ctx(context_), bytes.data(), static_cast<long>(bytes.size())) != 0) {
    say_once("no music: the music module is not one this kit can play");
    return;
  }
  module_loaded_ = true;
  xmp_module_info info{};
  xmp_get_module_info(ctx(context_), &info);
  music_channels_ = std::clamp(info.mod->chn, 0, ModuleHeader::kChannelMapSize);
  for (int k = 0; k < music_channels_; ++k)
    header.bytes[static_cast<std::size_t>(ModuleHeader::kChannelMapOffset + k)] = static_cast<uint8_t>(k);
  // The title in front, for whoever looks.
  const std::size_t title = std::min<std::size_t>(std::strlen(info.mod->name), 31);
  std::copy_n(info.mod->name, title, header.bytes.begin());
  flag = 0;
}

int XmpSoundKit::wanted_block_frames() const {
  // Small blocks while a stage runs, so that an effect sounds soon after its
  // call; outside one no effect can start and the music needs waking for far
  // less often.
  const int quick = largest_power_of_two_up_to(std::min(driver_->buffer, std::max(64, block_bytes_limit_ / 4)));
  return effects_expected_ ? quick : std::max(quick, kRelaxedBlockFrames);
}

SDL_AudioDeviceID XmpSoundKit::open_device(int frames, int& have_frames, std::string& problem) {
  if (!audio_subsystem_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      problem = std::string("no sound: no audio output (") + SDL_GetError() + ")";
      return 0;
    }
    audio_subsystem_ = true;
  }
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = mix_rate_;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(frames);
  want.callback = audio_callback;
  want.userdata = this;
  // SDL converts whatever the device wants; only the block may change. The
  // device opens paused.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) {
    problem = std::string("no sound: no audio device (") + SDL_GetError() + ")";
    return 0;
  }
  have_frames = have.samples;
  return device;
}

void XmpSoundKit::close_device() {
  wait_for_blocks();
  std::lock_guard<std::mutex> guard(device_mutex_);
  if (device_) SDL_CloseAudioDevice(device_);  // waits for the audio thread
  device_ = 0;
}

bool XmpSoundKit::expect_effects(bool soon) {
  say_problem();
  const bool before = effects_expected_;
  if (soon == before) return before;
  effects_expected_ = soon;
  if (!player_running_) return before;
  if (output_ == Output::kManual) {
    block_frames_ = wanted_block_frames();
    return before;
  }
#ifdef __EMSCRIPTEN__
  // The browser's SDL feeds all its devices through one output buffer and
  // ends the page's audio with the last one closed: the first device stays.
  return before;
#endif
  // The block size of an open device is fixed: a new device takes over, the
  // player and its place in the tune go on. Opening one, and closing the
  // old (which waits for its thread's blocks), take a good part of a
  // second on some drivers: a thread of the kit's own does it, and the
  // stage starts at once. It goes on until the device has the blocks last
  // asked for.
  {
    std::lock_guard<std::mutex> guard(device_mutex_);
    wanted_frames_ = wanted_block_frames();
    if (switching_) return before;
    switching_ = true;
  }
  if (switcher_.joinable()) switcher_.join();  // done: it was no longer switching
  switcher_ = std::thread([this] {
    switch_blocks();
    SDL_TLSCleanup();  // SDL keeps its error text for each thread that calls it
  });
  return before;
}

void XmpSoundKit::switch_blocks() {
  for (;;) {
    SDL_AudioDeviceID old = 0;
    int frames = 0;
    {
      std::lock_guard<std::mutex> guard(device_mutex_);
      if (!player_running_ || !device_ || wanted_frames_ == device_frames_) {
        switching_ = false;
        return;
      }
      old = device_;
      frames = wanted_frames_;
    }
    int have = 0;
    std::string problem;
    SDL_AudioDeviceID fresh = open_device(frames, have, problem);
    if (!fresh) {
      // A driver of one device at a time: the old one goes first, and the
      // music pauses meanwhile.
      {
        std::lock_guard<std::mutex> guard(device_mutex_);
        SDL_PauseAudioDevice(old, 1);
        device_ = 0;
      }
      SDL_CloseAudioDevice(old);
      old = 0;
      problem.clear();
      fresh = open_device(frames, have, problem);
    }
    std::lock_guard<std::mutex> guard(device_mutex_);
    if (!fresh) {
      // No device at all now: the game plays on in silence, and hears of it
      // at its next call.
      player_running_ = false;
      xmp_end_player(ctx(context_));
      xmp_end_smix(ctx(context_));
      problem_ = problem;
      switching_ = false;
      return;
    }
    // The old one stops mixing (pausing waits only for a block being mixed)
    // before the new one starts: the player is never mixed by both.
    if (old) SDL_PauseAudioDevice(old, 1);
    device_ = fresh;
    device_frames_ = frames;
    block_frames_ = have;
    if (!paused_) SDL_PauseAudioDevice(fresh, 0);
    if (old) {
      device_mutex_.unlock();
      SDL_CloseAudioDevice(old);  // waits for its thread's whole block
      device_mutex_.lock();
    }
  }
}

void XmpSoundKit::wait_for_blocks() {
  if (switcher_.joinable()) switcher_.join();
  say_problem();
}

void XmpSoundKit::say_problem() {
  std::string problem;
  {
    std::lock_guard<std::mutex> guard(device_mutex_);
    problem.swap(problem_);
  }
  if (!problem.empty()) say_once(problem);
}

int32_t XmpSoundKit::sound_output_start(int16_t /*channels*/, int16_t /*mode*/) {
  // The count is the music's channels plus eight; the kit always keeps
  // eight effect channels of its own beside the module's.
  if (player_running_) return 0;
  if (!driver_ || !module_loaded_) return -1;  // said already
  mix_rate_ = driver_->rate;
  wait_for_blocks();
  if (output_ == Output::kDevice) {
    const int frames = wanted_block_frames();
    int have = 0;
    std::string problem;
    const SDL_AudioDeviceID device = open_device(frames, have, problem);
    if (!device) {
      say_once(problem);
      return -1;
    }
    std::lock_guard<std::mutex> guard(device_mutex_);
    device_ = device;
    device_frames_ = frames;
    block_frames_ = have;
  }
  if (output_ == Output::kManual) block_frames_ = wanted_block_frames();
  xmp_context c = ctx(context_);
  xmp_set_player(c, XMP_PLAYER_VOICES, std::max(voices_, music_channels_ + kEffectChannels));
  if (xmp_start_smix(c, kEffectChannels, 0) != 0 || xmp_start_player(c, mix_rate_, 0) != 0) {
    xmp_end_smix(c);
    close_device();
    say_once("no sound: the mixer does not start");
    return -1;
  }
  int interpolation = XMP_INTERP_LINEAR;
  if (driver_->interpolation == DriverSettings::Interpolation::kNearest) interpolation = XMP_INTERP_NEAREST;
  if (driver_->interpolation == DriverSettings::Interpolation::kSpline) interpolation = XMP_INTERP_SPLINE;
  xmp_set_player(c, XMP_PLAYER_INTERP, interpolation);
  xmp_set_player(c, XMP_PLAYER_SMIX_VOLUME, 100);
  if (pace_ < 1.0) xmp_set_tempo_factor(c, 1.0 / pace_);
  player_running_ = true;
  apply_music_volume();
  std::lock_guard<std::mutex> guard(device_mutex_);
  if (device_ && !paused_) SDL_PauseAudioDevice(device_, 0);
  return 0;
}

void XmpSoundKit::apply_music_volume() {
  // Stopped music goes on silently beneath the effects, which need the
  // player running; a new start begins the tune from the top.
  if (!player_running_) return;
  xmp_set_player(ctx(context_), XMP_PLAYER_VOLUME, music_playing_ ? music_level_ * 100 / 64 : 0);
}

void XmpSoundKit::music_start() {
  lock();
  if (!music_playing_ && player_running_) xmp_set_position(ctx(context_), 0);
  music_playing_ = true;
  silent_frames_ = 0;
  apply_music_volume();
  unlock();
}

uint8_t XmpSoundKit::music_control(int16_t op) {
  lock();
  music_level_ = std::clamp<int>(op, 0, 64);
  apply_music_volume();
  unlock();
  return 0;
}

int XmpSoundKit::note_for_rate(int16_t sample, int32_t rate) const {
  if (!module_loaded_ || rate <= 0) return -1;
  xmp_module_info info{};
  xmp_get_module_info(ctx(context_), &info);
  const int index = sample - 1;
  if (index < 0 || index >= info.mod->ins) return -1;
  const xmp_instrument& ins = info.mod->xxi[index];
  if (ins.nsm < 1 || !ins.sub) return -1;
  const double base = 8363.0 * std::pow(2.0, (ins.sub[0].xpo + ins.sub[0].fin / 128.0) / 12.0);
  const long note = 60 + std::lround(12.0 * std::log2(rate / base));
  return static_cast<int>(std::clamp<long>(note, 1, 119));
}

void XmpSoundKit::sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) {
  if (!player_running_) return;
  const int effect = channel - music_channels_ - 1;
  if (effect < 0 || effect >= kEffectChannels) return;
  const int note = note_for_rate(sample, rate);
  if (note < 0) return;
  const int place = pan == 255 ? 128 : std::clamp<int>(pan, 0, 254) * 255 / 254;
  lock();
  if (!player_running_) {  // the device was lost while it changed blocks
    unlock();
    return;
  }
  xmp_smix_channel_pan(ctx(context_), effect, place);
  xmp_smix_play_instrument(ctx(context_), sample - 1, note, std::clamp<int>(level, 0, 64), effect);
  silent_frames_ = 0;
  unlock();
}

void XmpSoundKit::music_stop() {
  lock();
  music_playing_ = false;
  apply_music_volume();
  unlock();
}

void XmpSoundKit::stop_output() {
  wait_for_blocks();
  if (!player_running_) return;
  lock();
  player_running_ = false;
  unlock();
  close_device();
  xmp_end_player(ctx(context_));
  xmp_end_smix(ctx(context_));
}

void XmpSoundKit::sound_output_stop() { stop_output(); }

void XmpSoundKit::release_module() {
  stop_output();
  if (!module_loaded_) return;
  xmp_release_module(ctx(context_));
  module_loaded_ = false;
  music_channels_ = 0;
}

void XmpSoundKit::music_module_free() { release_module(); }

void XmpSoundKit::sound_driver_free() {
  if (!driver_ && !audio_subsystem_) return;
  stop_output();
  driver_.reset();
  if (audio_subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio_subsystem_ = false;
}

void XmpSoundKit::set_pace(double share) {
  pace_ = std::clamp(share, 0.1, 1.0);
  if (!player_running_) return;  // set when the output starts
  lock();
  if (player_running_) xmp_set_tempo_factor(ctx(context_), 1.0 / pace_);
  unlock();
}

void XmpSoundKit::set_paused(bool paused) {
  std::lock_guard<std::mutex> guard(device_mutex_);
  paused_ = paused;
  if (device_) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void XmpSoundKit::seek_music(double seconds) {
  if (!player_running_ || !music_playing_) return;
  lock();
  if (!player_running_) {  // the device was lost while it changed blocks
    unlock();
    return;
  }
  xmp_frame_info info{};
  xmp_get_frame_info(ctx(context_), &info);
  if (info.total_time > 0) {
    const double length = info.total_time;
    const double wanted = std::fmod(std::max(0.0, seconds) * 1000.0, length);
    if (std::abs(wanted - std::fmod(info.time, length)) > 500) xmp_seek_time(ctx(context_), static_cast<int>(wanted));
  }
  unlock();
}

double XmpSoundKit::music_seconds() const {
  if (!player_running_) return 0;
  xmp_frame_info info{};
  xmp_get_frame_info(ctx(context_), &info);
  return info.time / 1000.0;
}

std::pair<int, int> XmpSoundKit::music_place() const {
  if (!player_running_) return {0, 0};
  xmp_frame_info info{};
  xmp_get_frame_info(ctx(context_), &info);
  return {info.pos, info.row};
}

void XmpSoundKit::mix(int16_t* out, int frames) {
  const std::size_t bytes = static_cast<std::size_t>(frames) * 4;
  // Stopped music and effects that have died away for a tenth of a second
  // (longer than the mixer's tick, so a starting effect is not taken for
  // silence): nothing to mix until the next start.
  const bool silent = !music_playing_ && silent_frames_ >= mix_rate_ / 10;
  if (!player_running_ || silent || xmp_play_buffer(ctx(context_), out, frames * 4, 0) != 0) {
    std::memset(out, 0, bytes);
  } else if (!music_playing_ && std::all_of(out, out + frames * 2, [](int16_t v) { return v == 0; })) {
    silent_frames_ += frames;
  } else {
    silent_frames_ = 0;
  }
  blocks_mixed_.fetch_add(1, std::memory_order_release);
}

}  // namespace varko

#include "backends/window/replay_viewer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "backends/pictures/gif_writer.h"
#include "backends/pictures/png_writer.h"
#include "backends/timeline/game_recorder.h"
#include "backends/timeline/replay_player.h"
#include "backends/timeline/script_recorder.h"
#include "backends/timeline/script_run.h"
#include "backends/window/flash_limiter.h"
#include "backends/window/screen_texture.h"
#include "backends/window/screenshot_key.h"
#include "backends/window/window_icon.h"
#include "backends/window/window_main.h"
#include "backends/window/xmp_sound_kit.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "platform/forwarding_sound_kit.h"
#include "platform/game_file.h"
#include "platform/game_folders.h"
#include "platform/pacing.h"
#include "platform/quit_signal.h"
#include "platform/shown_text.h"

namespace varko {

namespace {

constexpr int kPictureWidth = 320, kPictureHeight = 240;
constexpr double kMostLag = 0.25;
constexpr int kSlowest = -3, kFastest = 3;  // speed 2^n
// The strip below the picture, in window pixels at scale 1: the bar, then a
// line of the game's own 8 by 8 letters (fullscreen has no title to say the
// time in).
constexpr int kStripHeight = 14, kBarHeight = 4;

// Every run of a replay starts the game up again; the kit is loaded once
// and kept, so that seeking does not reopen the audio device.
class ViewerSoundKit : public ForwardingSoundKit {
 public:
  // A new block size opens the device anew, which takes a good part of a
  // second, and a seek may cross from a menu into a battle at any time: the
  // viewer keeps the small blocks of a stage throughout (more wake-ups on
  // its title and menus), so that no seek and no stage waits for the device.
  explicit ViewerSoundKit(XmpSoundKit& kit) : ForwardingSoundKit(kit), kit_(kit) { kit_.expect_effects(true); }
  int sound_driver_load(const std::string& file, int32_t offset, int16_t voices, int16_t buffer, int16_t port,
                        int16_t irq, int16_t dma) override {
    if (!driver_) driver_ = kit_.sound_driver_load(file, offset, voices, buffer, port, irq, dma);
    return *driver_;
  }
  void music_module_load(int fd, int32_t offset, int16_t& flag, ModuleHeader& header) override {
    if (!module_) {
      kit_.music_module_load(fd, offset, flag, header);
      module_ = header;
    }
    header = *module_;
  }
  // Every run starts the output at its start-up; the kit hears it again
  // only once the game has stopped it (its sound switch), and, as starting
  // opens the device, only when the replay is heard.
  int32_t sound_output_start(int16_t channels, int16_t mode) override {
    running_ = true;
    channels_ = channels;
    if (!output_ || (audible_ && !kit_running_)) {
      output_ = kit_.sound_output_start(channels, mode);
      kit_running_ = true;
    }
    return *output_;
  }
  void sample_play(int16_t channel, int16_t sample, int32_t rate, int16_t level, int16_t pan) override {
    if (audible_) kit_.sample_play(channel, sample, rate, level, pan);
  }
  void sound_output_stop() override {
    running_ = false;
    if (!audible_ || !kit_running_) return;
    kit_.sound_output_stop();
    kit_running_ = false;
  }
  // Each run's way out frees them; the viewer keeps them for its next run
  // (the kit frees them as the viewer ends).
  void music_module_free() override {}
  void sound_driver_free() override {}
  bool expect_effects(bool soon) override { return std::exchange(effects_, soon); }

  // Heard again: the music stands where a straight run would have it
  // (after a seek, or after playing unheard at another speed).
  void set_audible(bool audible) {
    if (audible == audible_) return;
    audible_ = audible;
    if (audible) {
      if (running_ != kit_running_) {
        if (running_) {
          kit_.sound_output_start(channels_, 0);
        } else {
          kit_.sound_output_stop();
        }
        kit_running_ = running_;
      }
      if (music_time) {
        if (const auto seconds = music_time()) kit_.seek_music(*seconds);
      }
    }
    kit_.set_paused(!audible);
  }

  // How long the music has played from its top as the replay stands.
  std::function<std::optional<double>()> music_time;

 private:
  XmpSoundKit& kit_;
  std::optional<int> driver_;
  std::optional<ModuleHeader> module_;
  std::optional<int32_t> output_;
  bool running_ = false, kit_running_ = false;  // as the game has it, as the kit has it
  int16_t channels_ = 0;
  bool audible_ = true;
  bool effects_ = false;
};

std::string clock_text(double seconds) {
  const long whole = std::max(0L, static_cast<long>(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string speed_text(int speed) {
  if (speed >= 0) return "x" + std::to_string(1 << speed);
  return "x1/" + std::to_string(1 << -speed);
}

class Viewer {
 public:
  Viewer(ReplayPlayer& player, ViewerSoundKit& sound, std::string user_folder)
      : player_(player), sound_(sound), user_folder_(std::move(user_folder)) {}
  ~Viewer() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
  }

  bool open(const AppOptions& options, std::string& problem) {
    // --display's monitor (one that is not there is the first).
    const std::optional<int> asked = options.window.display;
    const int display = asked && *asked < SDL_GetNumVideoDisplays() ? *asked : 0;
    const int where = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display));
    int scale = options.window.scale;
    if (scale <= 0) {
      SDL_Rect usable{0, 0, 1024, 768};
      SDL_GetDisplayUsableBounds(display, &usable);
      scale = std::max(1, std::min(usable.w * 9 / 10 / kPictureWidth, usable.h * 9 / 10 / kPictureHeight));
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.window.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow("VARKO II replay", where, where, kPictureWidth * scale,
                               (kPictureHeight + kStripHeight) * scale, flags);
    if (!window_) return (problem = std::string("no window: ") + SDL_GetError()), false;
    set_window_icon(window_);
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) return (problem = std::string("no renderer: ") + SDL_GetError()), false;
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                                 kScreenHeight);
    if (!texture_) return (problem = std::string("no texture: ") + SDL_GetError()), false;
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    if (options.window.calm) calm_ = std::make_unique<FlashLimiter>();
    start_ = std::chrono::steady_clock::now();
    return true;
  }

  // At each step of the replay's clock once it stands where it should.
  void step() {
    if (gif_ && player_.now() < gif_started_) stop_gif();
    if (reanchor_) anchor();
    update_sound();
    pump();
    for (;;) {
      // A seek ahead: the game runs on unseen to it.
      if (player_.now() < player_.target()) return;
      if (quit_signalled()) player_.quit();
      if (quit_) {
        player_.quit();
        return;
      }
      const double wall = wall_now();
      const bool due = wall >= next_frame_;
      if (paused_) {
        if (changed() && due) present();
        if (step_forward_) {
          step_forward_ = false;
          player_.step_forward();
          return;
        }
        wait_event(50);
        continue;
      }
      double target = anchor_wall_ + (player_.now() - anchor_virtual_) / speed();
      if (wall - target > kMostLag) {
        anchor();
        target = wall;
      }
      if ((changed() || force_present_) && due) present();
      if (wall >= target) return;
      const double until = changed() ? std::min(target, next_frame_) : target;
      wait_event(std::max(1, static_cast<int>(std::ceil((until - wall) * 1000.0))));
    }
  }

  // The recording ended by its own way out. Once the viewer has been used
  // it holds there, paused at the last step shown, where the player may go
  // back; left alone it has played the recording out and closes.
  bool hold_at_end() {
    if (!interacted_ || quit_) return false;
    paused_ = true;
    update_sound();
    return true;
  }

  void restarting() {
    // A run again from the start: silent and unseen until the target.
    sound_.set_audible(false);
    reanchor_ = true;
  }

  void finish() {
    stop_gif();
    present();
  }

  uint64_t frames() const { return frames_; }

 private:
  double speed() const { return std::ldexp(1.0, speed_); }

  double wall_now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

  void anchor() {
    anchor_wall_ = wall_now();
    anchor_virtual_ = player_.now();
    next_frame_ = std::min(next_frame_, anchor_wall_);
    reanchor_ = false;
    force_present_ = true;
  }

  void update_sound() { sound_.set_audible(!paused_ && speed_ == 0); }

  void pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle(event);
  }

  void wait_event(int ms) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, ms)) {
      handle(event);
      pump();
    }
  }

  void handle(const SDL_Event& event) {
    if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
      quit_ = true;
    } else if (event.type == SDL_WINDOWEVENT) {
      force_present_ = true;
    } else if (event.type == SDL_KEYDOWN) {
      act(viewer_action(event.key.keysym.sym, event.key.keysym.mod), event.key.repeat != 0);
    }
  }

  void act(ViewerAction action, bool repeat) {
    if (action != ViewerAction::kNone) interacted_ = true;
    const double now = player_.now();
    switch (action) {
      case ViewerAction::kNone: return;
      case ViewerAction::kQuit: quit_ = true; return;
      case ViewerAction::kPause:
        if (repeat) return;
        paused_ = !paused_;
        reanchor_ = true;
        anchor();
        update_sound();
        return;
      case ViewerAction::kStepForward:
        if (paused_) step_forward_ = true;
        return;
      case ViewerAction::kSlower:
      case ViewerAction::kFaster:
        speed_ = std::clamp(speed_ + (action == ViewerAction::kFaster ? 1 : -1), kSlowest, kFastest);
        anchor();
        update_sound();
        return;
      case ViewerAction::kScreenshot: take_screenshot(player_.screen(), user_folder_); return;
      case ViewerAction::kGif:
        if (repeat) return;
        if (gif_) {
          stop_gif();
        } else {
          start_gif();
        }
        return;
      default: break;
    }
    // The seeks: a run from the keyframe before the target, or on from here.
    const double to = viewer_seek_target(action, now, player_.start(), player_.end());
    stop_gif();
    sound_.set_audible(false);
    reanchor_ = true;
    if (action == ViewerAction::kStepBack) {
      if (!paused_) return;
      player_.step_back();
    } else {
      player_.seek(to);
    }
  }

  void start_gif() {
    const auto ready = screenshots_ready(user_folder_, "clip");
    if (!ready) return;
    const std::string& folder = *ready;
    int problem = 0;
    gif_path_ = path_in(folder, time_stamp() + ".gif");
    FileInfo there;
    for (int n = 2; look_at(gif_path_, there, problem) && there.kind != FileKind::kMissing && n < 100; ++n)
      gif_path_ = path_in(folder, time_stamp() + "-" + std::to_string(n) + ".gif");
    gif_started_ = player_.now();
    // Never over a file: one made meanwhile under the name keeps it.
    gif_ = std::make_unique<GifWriter>(gif_path_, gif_started_, 1, true);
    std::fprintf(stderr, "varko: recording the clip %s\n", gif_path_.c_str());
    gif_frame();
  }

  void stop_gif() {
    if (!gif_) return;
    try {
      gif_->finish(player_.now());
      std::fprintf(stderr, "varko: clip %s\n", gif_path_.c_str());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "varko: %s\n", error.what());
    }
    gif_.reset();
  }

  void gif_frame() {
    if (!gif_) return;
    try {
      gif_->frame(player_.screen(), player_.now());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "varko: %s\n", error.what());
      gif_.reset();
    }
  }

  bool changed() const {
    return player_.screen().pixels() != shown_pixels_ || player_.screen().palette() != shown_palette_ ||
           shown_position_ != static_cast<long>(player_.now() * 4) || shown_state_ != state_key();
  }

  long state_key() const { return speed_ * 2 + (paused_ ? 1 : 0) + (gif_ ? 100 : 0); }

  void present() {
    const Screen& screen = player_.screen();
    shown_pixels_ = screen.pixels();
    shown_palette_ = screen.palette();
    shown_position_ = static_cast<long>(player_.now() * 4);
    shown_state_ = state_key();
    force_present_ = false;
    next_frame_ = std::max(next_frame_ + pacing::kDisplayFrame, wall_now());
    gif_frame();

    // With --calm the flashes are tints here too; one still calming is
    // shown again at the next frame.
    upload_screen(texture_, shown_pixels_,
                  calm_ ? calm_->shown(shown_palette_, shown_pixels_, wall_now()) : shown_palette_);
    if (calm_ && calm_->settling()) force_present_ = true;
    int w = kPictureWidth, h = kPictureHeight;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    // The strip takes its share below the picture; the picture keeps its
    // 4:3 shape in what is left.
    const int unit = std::max(1, h / (kPictureHeight + kStripHeight));
    const int strip = kStripHeight * unit;
    const int room = std::max(1, h - strip);
    int width = w, height = room;
    if (static_cast<long>(w) * kPictureHeight > static_cast<long>(room) * kPictureWidth) {
      width = room * kPictureWidth / kPictureHeight;
    } else {
      height = w * kPictureHeight / kPictureWidth;
    }
    const SDL_Rect picture{(w - width) / 2, (room - height) / 2, width, height};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &picture);
    draw_bar(SDL_Rect{0, h - strip, w, kBarHeight * unit});
    draw_text(status_text(), unit, SDL_Rect{0, h - strip + (kBarHeight + 1) * unit, w, 8 * unit});
    SDL_RenderPresent(renderer_);
    ++frames_;
    update_title();
  }

  // Grey: the length; white: how far; a mark per speed step right of the
  // middle for faster, left for slower; red while a clip is being made.
  void draw_bar(const SDL_Rect& area) {
    const double length = std::max(1e-6, player_.end() - player_.start());
    const double done = std::clamp((player_.now() - player_.start()) / length, 0.0, 1.0);
    SDL_SetRenderDrawColor(renderer_, 60, 60, 60, 255);
    SDL_RenderFillRect(renderer_, &area);
    SDL_Rect filled{area.x, area.y, static_cast<int>(area.w * done), area.h};
    if (gif_) {
      SDL_SetRenderDrawColor(renderer_, 220, 60, 60, 255);
    } else {
      SDL_SetRenderDrawColor(renderer_, paused_ ? 160 : 230, paused_ ? 160 : 230, paused_ ? 160 : 230, 255);
    }
    SDL_RenderFillRect(renderer_, &filled);
    const int mark = std::max(2, area.h);
    for (int k = 0; k < std::abs(speed_); ++k) {
      const int x = area.w / 2 + (speed_ > 0 ? 1 : -1) * (k + 1) * mark * 2;
      SDL_Rect tick{x - mark / 2, area.y, mark, area.h};
      SDL_SetRenderDrawColor(renderer_, speed_ > 0 ? 80 : 80, speed_ > 0 ? 200 : 120, speed_ > 0 ? 80 : 220, 255);
      SDL_RenderFillRect(renderer_, &tick);
    }
  }

  // The time, the length, the speed and what holds: in the strip and in
  // the title.
  std::string status_text() const {
    std::string text = clock_text(player_.now() - player_.start()) + " / " +
                       clock_text(player_.end() - player_.start()) + "  " + speed_text(speed_);
    if (paused_) text += "  paused";
    if (gif_) text += "  clip";
    return text;
  }

  // In the game's letters, each of their pixels `unit` window pixels wide,
  // centred in the area.
  void draw_text(const std::string& text, int unit, const SDL_Rect& area) {
    const int width = static_cast<int>(text.size()) * 8 * unit;
    const int left = area.x + std::max(0, (area.w - width) / 2);
    lit_.clear();
    for (std::size_t k = 0; k < text.size(); ++k) {
      const auto& glyph = font_glyph(static_cast<uint8_t>(text[k]));
      for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
          if (glyph[static_cast<std::size_t>(row)] & (0x80 >> column))
            lit_.push_back(SDL_Rect{left + (static_cast<int>(k) * 8 + column) * unit, area.y + row * unit, unit, unit});
    }
    SDL_SetRenderDrawColor(renderer_, 200, 200, 200, 255);
    SDL_RenderFillRects(renderer_, lit_.data(), static_cast<int>(lit_.size()));
  }

  void update_title() {
    const std::string title = "VARKO II replay  " + status_text();
    if (title != title_) {
      title_ = title;
      SDL_SetWindowTitle(window_, title.c_str());
    }
  }

  ReplayPlayer& player_;
  ViewerSoundKit& sound_;
  std::string user_folder_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::chrono::steady_clock::time_point start_{};
  double anchor_wall_ = 0, anchor_virtual_ = 0, next_frame_ = 0;
  bool reanchor_ = true, force_present_ = true, paused_ = false, step_forward_ = false, quit_ = false;
  bool interacted_ = false;
  std::unique_ptr<FlashLimiter> calm_;
  int speed_ = 0;
  std::array<uint8_t, kScreenWidth * kScreenHeight> shown_pixels_{};
  Palette shown_palette_{};
  long shown_position_ = -1, shown_state_ = -1;
  uint64_t frames_ = 0;
  std::string title_;
  std::vector<SDL_Rect> lit_;
  std::unique_ptr<GifWriter> gif_;
  std::string gif_path_;
  double gif_started_ = 0;
};

}  // namespace

double viewer_seek_target(ViewerAction action, double now, double start, double end) {
  switch (action) {
    case ViewerAction::kBack5: return now - 5;
    case ViewerAction::kForward5: return now + 5;
    case ViewerAction::kBack30: return now - 30;
    case ViewerAction::kForward30: return now + 30;
    case ViewerAction::kHome: return start;
    case ViewerAction::kEnd: return end - 1;
    default: return now;
  }
}

ViewerAction viewer_action(SDL_Keycode key, Uint16 modifiers) {
  const bool shift = (modifiers & KMOD_SHIFT) != 0;
  switch (key) {
    case SDLK_SPACE: return ViewerAction::kPause;
    case SDLK_PERIOD: return ViewerAction::kStepForward;
    case SDLK_COMMA: return ViewerAction::kStepBack;
    case SDLK_LEFT: return shift ? ViewerAction::kBack30 : ViewerAction::kBack5;
    case SDLK_RIGHT: return shift ? ViewerAction::kForward30 : ViewerAction::kForward5;
    case SDLK_HOME: return ViewerAction::kHome;
    case SDLK_END: return ViewerAction::kEnd;
    case SDLK_LEFTBRACKET: return ViewerAction::kSlower;
    case SDLK_RIGHTBRACKET: return ViewerAction::kFaster;
    case SDLK_F12: return ViewerAction::kScreenshot;
    case SDLK_g: return ViewerAction::kGif;
    case SDLK_ESCAPE: return ViewerAction::kQuit;
    default: return ViewerAction::kNone;
  }
}

int run_replay_viewer(const AppOptions& options) {
  const GameFolders& folders = options.folders;
  std::string path = options.replay;
  if (path == "last") {
    const auto newest = newest_replay(folders.user);
    if (!newest) {
      std::fprintf(stderr, "varko: no replays kept yet in %s\n", shown_text(replays_folder(folders.user)).c_str());
      return 2;
    }
    path = *newest;
  }
  std::optional<Script> script = load_run_script(path, folders.data);
  if (!script) return 2;
  if (options.seed) script->seed = options.seed;

  XmpSoundKit kit;
  ViewerSoundKit sound(kit);
  ReplayPlayer player(std::move(*script), sound);
  player.folders = folders;
  sound.music_time = [&player] { return player.music_time(); };
  // Read through once before the first picture, so that every seek, the
  // first to the end too, begins at a keyframe near its target. A session
  // recorded from the viewer is its first run as shown, so it reads nothing
  // ahead.
  if (options.record.empty()) {
    player.read_ahead();
    sound.set_audible(false);  // until the first step is shown
  }
  Viewer viewer(player, sound, folders.user);
  std::string problem;
  if (!viewer.open(options, problem)) {
    std::fprintf(stderr, "varko: %s\n", problem.c_str());
    return 1;
  }
  player.on_step = [&] { viewer.step(); };
  // --record keeps the session as first played; a seek ends the recording.
  ScriptRecorder recorder;
  VirtualClock* recorded = nullptr;
  player.on_build = [&](VirtualClock& timeline, Game& game) {
    if (options.record.empty() || player.runs() > 1) return;
    const float seed = timeline.time_of_day();
    recorder.set_version(recording_version(folders.data));
    if (!recorder.open(options.record, seed, peek_high_scores(game), problem)) {
      std::fprintf(stderr, "varko: cannot record: %s\n", problem.c_str());
      return;
    }
    recorder.attach(timeline);
    recorded = &timeline;
  };
  const auto end_recording = [&] {
    if (recorded) recorder.finish(recorded->now(), recorded->now(), false);
    recorded = nullptr;
  };
  player.on_end = [&] { return viewer.hold_at_end(); };
  player.on_restart = [&] {
    end_recording();
    viewer.restarting();
  };
  install_quit_signals();
  const int status = player.play();
  end_recording();
  viewer.finish();
  write_present_log(viewer.frames());
  return status;
}

}  // namespace varko

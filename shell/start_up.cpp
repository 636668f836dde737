#include "shell/start_up.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/control.h"
#include "core/high_score_file.h"
#include "core/quit.h"
#include "platform/game_file.h"
#include "platform/numbers.h"
#include "platform/plane_outline.h"
#include "platform/run_error.h"
#include "platform/shown_text.h"
#include "shell/logo.h"
#include "shell/main_loop.h"

namespace varko {

namespace {

// The game's own names; the platform's folders say where they are looked up.
constexpr const char* kConfigFile = "VARKO.CFG";
constexpr const char* kDriverFile = "RESOURCE.005";
constexpr const char* kModuleFile = "RESOURCE.006";

// x1, y1, x2, y2, x3, y3: the hit box of each plane kind.
constexpr std::array<float, 6> kHitScales = {1, 1, 1.3f, 1.5f, 1, 1.8f};

void say_no_sound(const std::string& file, int problem, std::size_t limit) {
  std::fprintf(stderr, "varko: cannot read %s (%s); the game stays silent\n", shown_text(file).c_str(),
               game_file_problem_text(problem, limit).c_str());
}

// Whether the data folder can be read; `why` says what is wrong, empty when
// it is simply not there.
bool data_folder_usable(const std::string& folder, std::string& why) {
  FileInfo info;
  int problem = 0;
  if (!look_at(folder, info, problem, true)) {
    why = game_file_problem_text(problem);
    return false;
  }
  if (info.kind == FileKind::kMissing) return false;
  if (info.kind != FileKind::kFolder) {
    why = file_kind_text(info.kind) + ", not a folder";
    return false;
  }
  std::vector<std::string> names;
  if (folder_names(folder, names, problem)) return true;
  why = game_file_problem_text(problem);
  return false;
}

int16_t little_endian(const std::array<unsigned char, 4>& bytes, int at) {
  return static_cast<int16_t>(
      static_cast<uint16_t>(bytes[static_cast<std::size_t>(at)] | (bytes[static_cast<std::size_t>(at + 1)] << 8)));
}

}  // namespace

void read_sound_config(Game& game) {
  std::array<unsigned char, 4> bytes{};  // what the file lacks reads as 0
  if (game.memory_files.active) {
    // A replay leaves the player's files alone; the settings only address
    // a card that is not there.
    game.sound.sound_irq = game.sound.sound_dma = 0;
    return;
  }
  // Before the trap is armed a file that cannot be had ends the program.
  const std::string config_file = game.platform.folders.user_file(kConfigFile);
  const auto cannot = [&config_file](const char* what, int problem) {
    raise_error(
        problem == ENOENT ? kFileNotFound : kPathFileAccessError,
        std::string("cannot ") + what + " " + shown_text(config_file) + " (" + game_file_problem_text(problem) + ")");
  };
  int problem = 0;
  std::string text;
  if (!read_game_file_start(config_file, bytes.size(), text, problem)) {
    if (problem != ENOENT) cannot("read", problem);
    // A missing file is created empty, as the game always did; never through
    // a link that leads nowhere, never over one made meanwhile.
    if (!write_file_atomically(config_file, std::string(), WriteOptions{true, nullptr}, problem) && problem != EEXIST)
      cannot("create", problem);
    if (!read_game_file_start(config_file, bytes.size(), text, problem)) cannot("read", problem);
  }
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
  game.sound.sound_irq = little_endian(bytes, 0);
  game.sound.sound_dma = little_endian(bytes, 2);
}

void store_tuning(Tuning& tuning) {
  // The plane outline, drawn by the macro interpreter at three times its size.
  tuning.shape_scale = 3;
  tuning.plane_outline = kPlaneOutline;
  tuning.nose_prefix = kNosePrefix;

  // The hit boxes, by plane mark.
  std::size_t next = 0;
  for (std::size_t k = 1; k <= 3; ++k) {
    tuning.hit_scale_x[k] = kHitScales[next++];
    tuning.hit_scale_y[k] = kHitScales[next++];
  }

  // The player and the opponents each draw from a copy of their own.
  tuning.player_outline = tuning.plane_outline;
  tuning.player_nose = tuning.nose_prefix;
  tuning.opponent_outline = tuning.plane_outline;
  tuning.opponent_nose = tuning.nose_prefix;

  // Flight and the computer pilots.
  tuning.max_speed = 11;
  tuning.cpu_idle_weight = 20;
  tuning.cpu_turn_step = 10;
  tuning.shot_speed = 1.5f;
}

void start_up(Game& game) {
  Screen& screen = game.screen();
  BattleState& battle = game.battle;
  Tuning& tuning = game.tuning;

  screen.clear_screen();
  battle.stage = kMaxStage;  // the tables are sized for the largest stage
  store_logo_strings(tuning);

  // The tables of the opponents and their lasers.
  int16_t size = to_int16(battle.stage);
  battle.planes.redim(size);
  battle.planes_prev.redim(size);
  battle.streak_timer.redim(size);
  battle.streak_hits.redim(size);
  battle.laser_count.redim(to_int16(battle.stage * 10));

  store_tuning(tuning);
  game.menu.game_mode.clear();

  // The memory the sound kit needs is its own business here; nothing to hand back.

  // No folder for the user's files (said when it was made): they live in
  // memory, and nothing more is said about each of them.
  if (!game.platform.folders.user_ready && !game.memory_files.active) {
    game.memory_files.active = true;
    game.memory_files.score_file = high_score_text(HighScoreTable{});
  }
  read_sound_config(game);
  if (!game.memory_files.active) remove_stale_temporaries(game.platform.folders);

  SoundKit& kit = game.kit();
  SoundState& sound = game.sound;

  // The sound driver: the kit copes with one it cannot load; the player is told once.
  int problem = 0;
  const GameFolders& folders = game.platform.folders;
  const std::string driver_file = folders.data_file(kDriverFile);
  const std::string module_file = folders.data_file(kModuleFile);
  // A data folder that is not to be had is said once, by its name.
  std::string data_folder_why;
  const bool data_folder_readable = data_folder_usable(folders.data, data_folder_why);
  // A kit that plays nothing anyway (a headless run) misses no missing
  // file and no missing DATA beside it; a damaged one, or a data folder
  // named elsewhere, is still told.
  const bool tell = kit.audible();
  const bool say = !game.quiet_start_up;
  if (say && !data_folder_readable && (tell || folders.data != GameFolders{}.data || !data_folder_why.empty())) {
    // The folder is named once; the files in it by their own names.
    std::fprintf(stderr, "varko: cannot read the data folder %s (%s), so neither %s nor %s; the game stays silent\n",
                 shown_text(folders.data).c_str(),
                 data_folder_why.empty() ? std::strerror(ENOENT) : data_folder_why.c_str(), kDriverFile, kModuleFile);
  } else if (say && data_folder_readable && !game_file_readable(driver_file, kDriverFileLimit, problem) &&
             (tell || problem != ENOENT)) {
    say_no_sound(driver_file, problem, kDriverFileLimit);
  }
  game.counters.sound_kit_loaded = true;
  kit.sound_driver_load(driver_file, 0, 16, 4096, 544, sound.sound_irq, sound.sound_dma);

  // Whether expanded memory is there for the module.
  int16_t flag = kit.sound_ems_present() != 0 ? 1 : 0;

  // The music module, read only, so a missing module is never created; the kit gets -1
  // for anything but a regular file of a module's size.
  const int fd = open_game_file(module_file, kModuleFileLimit, problem);
  if (fd < 0 && data_folder_readable && say && (tell || problem != ENOENT))
    say_no_sound(module_file, problem, kModuleFileLimit);
  kit.music_module_load(fd, 0, flag, sound.module_header);
  close_game_file(fd);

  // The module's channels in use: the effects take the eight after them.
  sound.music_channels = 0;
  for (int k = 0; k < ModuleHeader::kChannelMapSize; ++k) {
    if (sound.module_header.bytes[static_cast<std::size_t>(ModuleHeader::kChannelMapOffset + k)] != 255)
      sound.music_channels = static_cast<int16_t>(sound.music_channels + 1);
  }

  sound.output_channels = static_cast<int16_t>(sound.music_channels + 8);
  kit.sound_output_start(sound.output_channels, 0);

  sound.sound_on = 1;
}

namespace {

int run_program_from(Game& game, const StepRef* put_back) {
  try {
    start_up(game);
    if (put_back) (*put_back)();
    main_loop(game, put_back != nullptr);
  } catch (const QuitProgram& quit) {
    return quit.status;
  } catch (const QuitRequested&) {
    try {
      quit_game(game, 0);
    } catch (const QuitProgram& quit) {
      return quit.status;
    }
  } catch (const std::exception& error) {
    // Only what the trap does not take ends up here: a fault before the
    // trap is armed, or one raised while it is handling another.
    std::fprintf(stderr, "varko: %s\n", error.what());
    try {
      quit_game(game, 1);
    } catch (const QuitProgram& quit) {
      return quit.status;
    }
  }
  return 1;
}

}  // namespace

int run_program(Game& game) { return run_program_from(game, nullptr); }

int resume_program(Game& game, StepRef put_back) { return run_program_from(game, &put_back); }

}  // namespace varko

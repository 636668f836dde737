// The window's own settings file under a name that holds something else: no
// hang, no endless read, today's keys.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "backends/window/gamepads.h"
#include "backends/window/key_bindings.h"
#include "backends/window/key_router.h"
#include "tests/hostile_files.h"
#include "tests/shell_fixture.h"

namespace varko {
namespace {

namespace fs = std::filesystem;

// Each kind of hostile entry is made at the key file's path and read there within a bound; the
// reader must come back, refuse it and leave it in place.
TEST(WindowFiles, AHostileKeyFileMeansTodaysKeys) {
  std::string name = (fs::temp_directory_path() / "varko-window-files-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so the folder's path is taken from the
  // string only afterwards.
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path folder = name;
  int n = 0;
  for (const testing::Hostile& hostile : testing::hostile_files()) {
    SCOPED_TRACE(hostile.label);
    // A number per round gives each entry a path of its own: varko-1.ini, then varko-2.ini.
    const fs::path path = folder / ("varko-" + std::to_string(++n) + ".ini");
    hostile.make(path, folder);
    const testing::Bounded run = testing::run_bounded([&] {
      int problem = 0;
      // A layout that was read counts as 1, so the status of 0 expected below means the file was
      // refused.
      return read_layout_file(path.string(), problem) ? 1 : 0;
    });
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testing::type_at(path), hostile.type);
  }
  fs::remove_all(folder);
}

// SDL's pad database is read through the game's opener, to a bound: a
// file of gigabytes, a FIFO or a device under its name costs one line.
TEST(WindowFiles, AHostilePadDatabaseCostsOneLine) {
  std::string name = (fs::temp_directory_path() / "varko-pad-files-XXXXXX").string();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path folder = name;
  // One good line: a mapping SDL takes.
  const std::string good = "03000000ffffffffffff000000000000,Varko Test Pad,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n";
  int n = 0;
  for (const testing::Hostile& hostile : testing::hostile_files()) {
    SCOPED_TRACE(hostile.label);
    const fs::path path = folder / ("gamecontrollerdb-" + std::to_string(++n) + ".txt");
    hostile.make(path, folder);
    const fs::path err = folder / "err.txt";
    const testing::Bounded run = testing::run_bounded([&] {
      // Truncated each round, so the line count below covers this round's messages alone.
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      setenv("SDL_VIDEODRIVER", "offscreen", 1);
      if (SDL_Init(SDL_INIT_EVENTS) != 0) return 3;
      int status = 0;
      {
        // The inner block ends the pads, then the router they were given, before SDL_Quit.
        KeyRouter router{[](uint8_t) {}};
        Gamepads pads(router);
        // A refused database must not fail the start: 4 tells that apart from 3, SDL not starting.
        if (!pads.start(path.string())) status = 4;
      }
      SDL_Quit();
      return status;
    });
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0);
    const std::string said = testing::file_bytes(err);
    EXPECT_NE(said.find(path.filename().string() + " is not used ("), std::string::npos) << said;
    // Exactly one newline: a second message fails the test just as silence does.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(testing::type_at(path), hostile.type);
  }
  // A good one is taken.
  const fs::path path = folder / "gamecontrollerdb.txt";
  // The temporary stream closes at the end of this statement, so the line is in the file before
  // the run reads it.
  std::ofstream(path) << good;
  const testing::Bounded run = testing::run_bounded([&] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_EVENTS) != 0) return 3;
    KeyRouter router{[](uint8_t) {}};
    Gamepads pads(router);
    pads.start(path.string());
    // SDL hands back a string the caller must free, or null when it knows no mapping for the GUID,
    // hence the null test before the search.
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000ffffffffffff000000000000"));
    const int status = mapping && std::string(mapping).find("Varko Test Pad") != std::string::npos ? 0 : 5;
    SDL_free(mapping);
    return status;
  });
  EXPECT_EQ(run.status, 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace varko

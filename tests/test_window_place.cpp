// Where the window opens: --display's monitor, else where it was left, kept
// in the user folder and brought back on screen when that is gone.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backends/window/window_clock.h"
#include "backends/window/window_place.h"

namespace varko {
namespace {

namespace fs = std::filesystem;

// Two monitors side by side, the desktop's panel along the top of each.
const std::vector<Monitor> kTwo = {{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}},
                                   {{1920, 0, 1280, 1024}, {1920, 30, 1280, 994}}};
// Copied from the first entry of kTwo, so it must stay below it: variables of one file are
// initialised in the order they are defined. It stands for the desktop after the second monitor
// was unplugged.
const std::vector<Monitor> kOne = {kTwo[0]};

// Each row gives place_window what was kept, what the command line asked for and a monitor list,
// then states the whole opening expected, so rows can be added without touching the loop.
TEST(WindowPlacing, WhereTheWindowOpensOnAFakeListOfMonitors) {
  struct Case {
    const char* what;
    // The position counts from the corner of the kept monitor's full area, not of the part below
    // the panel: 100, 80 on the second monitor is expected at 1920 + 100 = 2020 and 0 + 80 = 80.
    std::optional<WindowPlace> kept;
    // Counted from 0, while the option counts from 1: --display 2 is 1 here. An index past the
    // list, such as 5, falls back to the first monitor.
    std::optional<int> asked;
    bool scale_given;
    bool fullscreen;
    const std::vector<Monitor>* monitors;
    int display;
    // In desktop coordinates, unlike the kept position. Rows that open fullscreen expect the
    // windowed rectangle here all the same.
    SDL_Rect rect;
    bool opened_fullscreen;
    // True where the kept position was not used. The row cut down to its desktop stays false,
    // because its kept corner 0, 30 still holds.
    bool centred;
  };
  // The size for rows that keep none, and for the row where scale_given overrules the kept 640 by
  // 480.
  const SDL_Point size{960, 720};
  // Centring is within the usable area, below the panel. For 960 by 720 on the first monitor, x is
  // (1920 - 960) / 2 = 480 and y is 30 + (1050 - 720) / 2 = 195; on the second, 1920 + 160 = 2080
  // and 30 + 137 = 167. A kept x of 1900 leaves just 20 columns on screen, and a kept y of 5 lies
  // above the panel's edge at 30, so both are centred anew.
  const Case cases[] = {
      {"nothing kept: the middle of the first",
       std::nullopt,
       std::nullopt,
       false,
       false,
       &kTwo,
       0,
       {480, 195, 960, 720},
       false,
       true},
      {"--display 2: the middle of the second",
       std::nullopt,
       1,
       false,
       false,
       &kTwo,
       1,
       {2080, 167, 960, 720},
       false,
       true},
      {"kept on the second: there again, its size",
       WindowPlace{1, 100, 80, 640, 480, false},
       std::nullopt,
       false,
       false,
       &kTwo,
       1,
       {2020, 80, 640, 480},
       false,
       false},
      {"kept fullscreen on the second",
       WindowPlace{1, 100, 80, 640, 480, true},
       std::nullopt,
       false,
       false,
       &kTwo,
       1,
       {2020, 80, 640, 480},
       true,
       false},
      {"the second monitor gone: the middle of the first",
       WindowPlace{1, 100, 80, 640, 480, true},
       std::nullopt,
       false,
       false,
       &kOne,
       0,
       {640, 315, 640, 480},
       true,
       true},
      {"kept off its monitor: brought back to the middle",
       WindowPlace{0, 1900, 900, 640, 480, false},
       std::nullopt,
       false,
       false,
       &kTwo,
       0,
       {640, 315, 640, 480},
       false,
       true},
      {"kept under the panel: brought back",
       WindowPlace{0, 100, 5, 640, 480, false},
       std::nullopt,
       false,
       false,
       &kTwo,
       0,
       {640, 315, 640, 480},
       false,
       true},
      {"kept larger than the monitor now is: as large as its desktop",
       WindowPlace{0, 0, 30, 4000, 3000, false},
       std::nullopt,
       false,
       false,
       &kOne,
       0,
       {0, 30, 1920, 1050},
       false,
       false},
      {"--scale wins over the kept size",
       WindowPlace{0, 100, 80, 640, 480, false},
       std::nullopt,
       true,
       false,
       &kTwo,
       0,
       {100, 80, 960, 720},
       false,
       false},
      {"--display wins over the kept monitor and its fullscreen",
       WindowPlace{1, 100, 80, 640, 480, true},
       0,
       false,
       false,
       &kTwo,
       0,
       {640, 315, 640, 480},
       false,
       true},
      {"--fullscreen on --display 2", std::nullopt, 1, false, true, &kTwo, 1, {2080, 167, 960, 720}, true, true},
      {"--display of no monitor: the first",
       std::nullopt,
       5,
       false,
       false,
       &kTwo,
       0,
       {480, 195, 960, 720},
       false,
       true},
  };
  for (const Case& c : cases) {
    // Names the row in a failure; the checks below do not stop the loop, so one run reports every
    // row that is wrong.
    SCOPED_TRACE(c.what);
    const Opening opening = place_window(c.kept, c.asked, size, c.scale_given, c.fullscreen, *c.monitors);
    EXPECT_EQ(opening.display, c.display);
    EXPECT_EQ(opening.rect.x, c.rect.x);
    EXPECT_EQ(opening.rect.y, c.rect.y);
    EXPECT_EQ(opening.rect.w, c.rect.w);
    EXPECT_EQ(opening.rect.h, c.rect.h);
    EXPECT_EQ(opening.fullscreen, c.opened_fullscreen);
    EXPECT_EQ(opening.centred, c.centred);
  }
}

TEST(WindowPlacing, TheKeptFileReadsBackAndAnythingElseIsNone) {
  // The negative x makes sure the sign survives the text: a window may hang over its monitor's
  // left edge.
  const WindowPlace place{1, -20, 40, 1280, 960, true};
  EXPECT_EQ(window_place_from_text(window_place_text(place)), place);
  // Each text departs from the good form in its own way: empty, lines left out, a width of zero, a
  // fullscreen that is neither 0 nor 1, a line too many, a word for a number.
  for (const char* text :
       {"", "display 0\nx 1\ny 2\nwidth 3\n", "display 0\nx 1\ny 2\nwidth 0\nheight 4\nfullscreen 0\n",
        "display 0\nx 1\ny 2\nwidth 3\nheight 4\nfullscreen 2\n",
        "display 0\nx 1\ny 2\nwidth 3\nheight 4\nfullscreen 0\nscale 3\n",
        "display zero\nx 1\ny 2\nwidth 3\nheight 4\nfullscreen 0\n"})
    EXPECT_FALSE(window_place_from_text(text)) << text;
  // Not const, since mkdtemp writes the folder's real name over the X's in place.
  std::string folder = (fs::temp_directory_path() / "varko-place-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string path = window_place_file(folder);
  // Asked before anything is written: a file that does not exist reads as no place, not as an
  // error.
  EXPECT_FALSE(read_window_place(path));
  ASSERT_TRUE(write_window_place(path, place));
  EXPECT_EQ(read_window_place(path), place);
  fs::remove_all(folder);
}

// The script starts the program twice in one folder, the second time without --scale, which would
// overrule the kept size. The result is then checked twice: in the kept file, and in the geometry
// X reports for the second window.
TEST(WindowPlacing, AWindowLeftSomewhereOpensThereNextTime) {
  // The real program on a display of its own: the window moved and resized,
  // the game ended; the next run opens it as it was left.
  if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs Xvfb and xdotool";
  const fs::path folder = fs::path(::testing::TempDir()) / ("window_place_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // The script runs inside this folder, so the data is put beside it. Without a recursive option,
  // copy takes the files directly in the directory and not its subfolders.
  fs::copy(VARKO_DATA_DIR, folder / "DATA");
  // A real window, whatever driver the tests before asked SDL for.
  std::ofstream(folder / "twice.sh") << "unset SDL_VIDEODRIVER\n"
                                        "Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>display.txt "
                                        "2>/dev/null & x=$!\n"
                                        "for i in $(seq 200); do [ -s display.txt ] && break; sleep 0.05; done\n"
                                        "export DISPLAY=:$(cat display.txt)\n"
                                        "\"$1\" --scale 2 & game=$!\n"
                                        "window=$(xdotool search --sync --pid $game --name '^VARKO II' | head -n 1)\n"
                                        "sleep 0.5; xdotool windowsize --sync $window 700 525\n"
                                        "xdotool windowmove --sync $window 123 234; sleep 0.5\n"
                                        "kill -TERM $game; wait $game\n"
                                        "\"$1\" & game=$!\n"
                                        "window=$(xdotool search --sync --pid $game --name '^VARKO II' | head -n 1)\n"
                                        "sleep 0.5; xdotool getwindowgeometry --shell $window >again.txt\n"
                                        "kill -TERM $game; wait $game\n"
                                        "kill $x; wait $x\n";
  // The status is that of the script's last command, or 124 when the 60 seconds run out. A game
  // that ends badly therefore shows in the checks below rather than here.
  const std::string run = "cd '" + folder.string() + "' && SDL_AUDIODRIVER=dummy timeout 60 sh twice.sh '" +
                          VARKO_BINARY + "' >stdout.txt 2>stderr.txt";
  ASSERT_EQ(std::system(run.c_str()), 0);
  std::ifstream kept(folder / "window-place.txt");
  std::stringstream text;
  text << kept.rdbuf();
  const std::optional<WindowPlace> place = window_place_from_text(text.str());
  // Fatal, because the checks below dereference the place.
  ASSERT_TRUE(place) << text.str();
  // The numbers the script gave xdotool. The one screen starts at 0, 0, so monitor and desktop
  // coordinates agree, and 123 + 700 by 234 + 525 fits well within 1600 by 1200, so nothing is
  // brought back to the middle.
  EXPECT_EQ(place->x, 123);
  EXPECT_EQ(place->y, 234);
  EXPECT_EQ(place->width, 700);
  EXPECT_EQ(place->height, 525);
  EXPECT_FALSE(place->fullscreen);
  std::ifstream again(folder / "again.txt");
  std::stringstream geometry;
  geometry << again.rdbuf();
  EXPECT_NE(geometry.str().find("WIDTH=700\nHEIGHT=525\n"), std::string::npos) << geometry.str();
  // Built from the kept place rather than from the literals, so that it ties the second window to
  // what the file says.
  EXPECT_NE(geometry.str().find("X=" + std::to_string(place->x) + "\nY=" + std::to_string(place->y) + "\n"),
            std::string::npos)
      << geometry.str() << text.str();
  // After a failure the folder stays, with the script, its output and both geometry files to look
  // at.
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace varko

// The varko program from outside: command line, scripts, exit status and
// screenshots, each run in a fresh folder.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backends/pictures/png_writer.h"
#include "backends/timeline/script_run.h"
#include "platform/screen.h"
#include "tests/png_file.h"

namespace varko {
namespace {

namespace fs = std::filesystem;
using Png = testing::PngFile;
using testing::read_png;

// What one run left behind. The status keeps its -1 unless the program exited by itself, so a test
// that expects 0, 1 or 2 also fails on a crash or a failed start.
struct Outcome {
  int status = -1;  // exit status, or -1 when killed
  std::string out, err;
};

// Gives an empty string for a file that cannot be opened, so a test comparing contents sees a
// missing file as empty and not as an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts varko in `folder` with its output going to files there.
pid_t start_varko(const fs::path& folder, const std::vector<std::string>& arguments) {
  // The strings own the text and argv only points into them, so argv_text must not change once the
  // pointers are taken.
  std::vector<std::string> argv_text = {VARKO_BINARY};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  // Taken by reference: a pointer into a copy would dangle as soon as the loop moved on.
  for (auto& text : argv_text) argv.push_back(text.data());
  // execv finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  // Put together before the fork, so that the child is left with little more than system calls.
  const std::string out = (folder / ".out").string(), err = (folder / ".err").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard input is empty, so a run can never wait for the terminal the tests were started
    // from.
    const int in_fd = open("/dev/null", O_RDONLY);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves by _exit, which neither flushes the output buffers it shares in copy with
    // the test program nor runs that program's cleanup. The chdir makes relative names in
    // arguments and scripts land in the test's folder.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || chdir(folder.c_str()) != 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(argv[0], argv.data());
    // Reached only when execv failed; the parent then reads 127 as the exit status.
    _exit(127);
  }
  // Also returns -1 when the fork failed; finish_varko checks for that.
  return pid;
}

// Blocks until the program has ended, and only then reads its output, which is complete by that
// time. The two output files are removed so that a test looking into the folder finds what the
// program wrote under its own names.
Outcome finish_varko(const fs::path& folder, pid_t pid) {
  Outcome outcome;
  int wait_status = 0;
  // A pid of -1 would make waitpid take whichever child ends first, so it is ruled out before the
  // call.
  if (pid > 0 && waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status))
    outcome.status = WEXITSTATUS(wait_status);
  outcome.out = read_text(folder / ".out");
  outcome.err = read_text(folder / ".err");
  fs::remove(folder / ".out");
  fs::remove(folder / ".err");
  return outcome;
}

// Each test gets a fixture object of its own and with it a new folder; runs within one test share
// that folder, so files of an earlier run are still there for the next.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "varko-runner-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place, which is why name is a string that can
    // be changed. A failure here keeps the test body from running.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder = name;
    // Without options, fs::copy takes the files directly in the directory and does not descend
    // into folders below it.
    if (fs::is_directory(VARKO_DATA_DIR)) fs::copy(VARKO_DATA_DIR, folder / "DATA");
  }
  void TearDown() override { fs::remove_all(folder); }

  Outcome varko(const std::vector<std::string>& arguments) {
    return finish_varko(folder, start_varko(folder, arguments));
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // program is started to read it.
  void write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }

  // Nothing of the game ran: it writes these first thing.
  bool game_ran() const { return fs::exists(folder / "VARKO.CFG") || fs::exists(folder / "VARKO.HI"); }

  fs::path folder;
};

TEST_F(Runner, HelpAndVersion) {
  const Outcome help = varko({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--headless", "--script FILE", "--seed T", "--fullscreen", "--scale N", "--record FILE",
                             "--replay FILE", "--filter F", "--no-vsync", "--grab", "--help", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;

  const Outcome version = varko({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the name.
  EXPECT_EQ(version.out.rfind("VARKO II ", 0), 0u) << version.out;
  // Something has to stand between the name and the line's end: the bare line is 10 characters,
  // and the output must be longer.
  EXPECT_GT(version.out.size(), std::string("VARKO II \n").size());
}

TEST_F(Runner, BadCommandLinesRunNothing) {
  // A good script, so that the cases naming it can fail only by their options.
  write("s.txt", "wait 10\n");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "varko: unknown option '--bogus'"},
      {{"stray"}, "varko: unexpected argument 'stray'"},
      {{"--headless"}, "varko: --headless needs --script FILE"},
      {{"--headless", "--script"}, "varko: --script needs a file name"},
      {{"--headless", "--script="}, "varko: --script needs a file name"},
      {{"--script", "s.txt"}, "varko: --script works only with --headless"},
      {{"--headless", "--script", "s.txt", "--seed"}, "varko: --seed needs a time of day in seconds"},
      {{"--headless", "--script", "s.txt", "--seed", "-3"},
       "varko: --seed takes seconds after midnight, 0 to 86399.99, not '-3'"},
      {{"--scale", "0"}, "varko: --scale takes a whole number from 1 to 16, not '0'"},
      {{"--scale=big"}, "varko: --scale takes a whole number from 1 to 16, not 'big'"},
      {{"--headless", "--script", "s.txt", "--fullscreen"},
       "varko: --fullscreen is for the window, not for --headless"},
      {{"--headless", "--script", "s.txt", "--replay", "r.txt"},
       "varko: --replay is for the window, not for --headless"},
      {{"--headless=yes", "--script", "s.txt"}, "varko: --headless takes no value"},
      {{"--filter", "blur"}, "varko: --filter takes sharp, nearest, linear or crt, not 'blur'"},
      {{"--headless", "--script", "s.txt", "--grab"}, "varko: --grab is for the window, not for --headless"},
      {{"--no-vsync=1"}, "varko: --no-vsync takes no value"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = varko(c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.message;
    // The whole error output is compared, so a second message or a different order fails as well.
    EXPECT_EQ(outcome.err, c.message + "\nTry 'varko --help'.\n");
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
  }
  // One check after the loop covers all the cases, since a file written by any of them would still
  // be in the folder.
  EXPECT_FALSE(game_ran());
}

TEST_F(Runner, BadScriptsRunNothing) {
  write("demo.txt", "wait 10  # fine\ntap enter\npress foo\n");
  const Outcome bad = varko({"--headless", "--script", "demo.txt"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "varko: demo.txt:3: unknown key 'foo'\n");

  const Outcome missing = varko({"--headless", "--script", "missing.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "varko: missing.txt: cannot read the script (No such file or directory)\n");
  EXPECT_FALSE(game_ran());
}

TEST_F(Runner, ARecordingOfAnotherVersionIsToldOnceAndPlaysTheSame) {
  // Taken from the folder's copy of the data, which the program is run beside; the empty error
  // output further down shows that it arrives at the same text.
  const std::string here = recording_version((folder / "DATA").string());
  ASSERT_EQ(here.rfind(std::string(VARKO_VERSION_TEXT) + " data ", 0), 0u) << here;
  write("same.txt", "version " + here + "\nwait 1500\nshot same.png\n");
  write("other.txt", "version 1.0.0 data 0000000000000000\nwait 1500\nshot other.png\n");
  const Outcome same = varko({"--headless", "--script", "same.txt", "--seed", "100"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.err, "");
  const Outcome other = varko({"--headless", "--script", "other.txt", "--seed", "100"});
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.err, "varko: other.txt was recorded by version 1.0.0 data 0000000000000000, this is " + here +
                           "; it may not replay the same\n");
  // Both runs have the same seed and take their picture at 1500 ms, so the version line may change
  // the warning but not one byte of the picture.
  EXPECT_EQ(read_text(folder / "same.png"), read_text(folder / "other.png"));
}

TEST_F(Runner, WithoutAWindowOnlyHeadlessRuns) {
  // The help text tells which kind of build this is; with a window, a run without arguments would
  // not be refused.
  if (varko({"--help"}).out.find("has no window") == std::string::npos) GTEST_SKIP() << "built with a window";
  const Outcome outcome = varko({});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err, "varko: built without a window; use --headless --script FILE\n");
  EXPECT_FALSE(game_ran());
}

TEST_F(Runner, ScreenshotsAreWrittenWithThePalette) {
  // Only waits move the script's time, so the title is taken at 500 ms, Enter goes down at that
  // same time, and the menu is taken at 500 + 2000 = 2500 ms.
  write("run.txt",
        "seed 43200\n"
        "wait 500\n"
        "shot title.png       # letter V spinning in\n"
        "tap enter            # skip the rest\n"
        "wait 2000\n"
        "shot menu.png\n");
  const Outcome outcome = varko({"--headless", "--script", "run.txt"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(game_ran());

  const auto title = read_png(folder / "title.png");
  const auto menu = read_png(folder / "menu.png");
  // Has to end the test on failure, because both pictures are dereferenced from here on.
  ASSERT_TRUE(title && menu);
  for (const Png* png : {&*title, &*menu}) {
    EXPECT_EQ(png->width, 320);
    EXPECT_EQ(png->height, 200);
    EXPECT_EQ(png->bit_depth, 8);
    EXPECT_EQ(png->colour_type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(png->palette.size(), 256u);
    // White stays white; default colours of mode 13 nobody changed.
    EXPECT_EQ(png->palette[15], (std::array<int, 3>{255, 255, 255}));
    // As levels from 0 to 63 this is 42, 21, 0: 42 * 255 / 63 = 170 and 21 * 255 / 63 = 85.
    EXPECT_EQ(png->palette[6], (std::array<int, 3>{170, 85, 0}));
    EXPECT_EQ(png->palette[9], (std::array<int, 3>{85, 85, 255}));
  }

  // While the first letter brightens, its colour 1 is a grey and only it
  // is drawn among the logo colours.
  const auto& grey = title->palette[1];
  EXPECT_TRUE(grey[0] == grey[1] && grey[1] == grey[2]);
  // Neither black nor full white: the letter is caught on its way up, which holds only for a
  // picture taken early enough.
  EXPECT_GT(grey[0], 0);
  EXPECT_LT(grey[0], 255);
  std::array<int, 256> title_count{}, menu_count{};
  for (uint8_t index : title->pixels) ++title_count[index];
  for (uint8_t index : menu->pixels) ++menu_count[index];
  EXPECT_GT(title_count[1], 0);
  // Counts cannot be negative, so a sum of 0 means that none of the four colours is drawn.
  EXPECT_EQ(title_count[2] + title_count[3] + title_count[4] + title_count[5], 0);

  // On the menu: all five letters at rest, in white, and the menu text.
  for (int k = 1; k <= 5; ++k) {
    EXPECT_GT(menu_count[k], 0) << k;
    EXPECT_EQ(menu->palette[k], (std::array<int, 3>{255, 255, 255})) << k;
  }
  int text = 0;
  // The top 8 rows hold 2560 pixels; more than 50 of colour 15 shows that text is there without
  // tying the test to its wording.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 320; ++x) text += menu->at(x, y) == 15;
  EXPECT_GT(text, 50);
}

TEST_F(Runner, TheSameScriptAndSeedGiveTheSamePictures) {
  write("run.txt", "wait 700\ntap end\nwait 400\nshot a.png\n");
  ASSERT_EQ(varko({"--headless", "--script", "run.txt", "--seed", "1234.5"}).status, 0);
  // The second run writes a.png again, so the first picture has to be moved away. It also means
  // the a.png compared below can only come from the second run.
  fs::rename(folder / "a.png", folder / "first.png");
  ASSERT_EQ(varko({"--headless", "--script", "run.txt", "--seed", "1234.5"}).status, 0);
  EXPECT_EQ(read_text(folder / "first.png"), read_text(folder / "a.png"));
}

TEST_F(Runner, TheDemonstrationOfPlayRuns) {
  const std::string demo = std::string(VARKO_SOURCE_DIR) + "/tests/scripts/demo.txt";
  const Outcome outcome = varko({"--headless", "--script", demo});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (int k = 1; k <= 5; ++k) {
    // Gives demo-1-title, demo-2-menu, demo-3-menu, demo-4-stage and demo-5-battle, the names the
    // demo script has to use for its shots.
    const auto png = read_png(folder / ("demo-" + std::to_string(k) +
                                        (k == 1   ? "-title.png"
                                         : k == 4 ? "-stage.png"
                                         : k == 5 ? "-battle.png"
                                                  : "-menu.png")));
    EXPECT_TRUE(png) << k;
  }
}

TEST_F(Runner, AScreenshotThatCannotBeWrittenFailsTheRunAtItsEnd) {
  // The good shot comes 100 ms after the bad one, so ok.png shows that the run went on after the
  // failure, while the status still reports it.
  write("run.txt", "wait 100\nshot no/such/folder/x.png\nwait 100\nshot ok.png\n");
  const Outcome outcome = varko({"--headless", "--script", "run.txt"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("varko: no/such/folder/x.png: cannot write the screenshot"), std::string::npos)
      << outcome.err;
  EXPECT_TRUE(fs::exists(folder / "ok.png"));
}

TEST_F(Runner, QuitAndSignalsEndTheRunCleanly) {
  // The quit comes at 200 ms and the shot would come at 5200 ms.
  write("quit.txt", "wait 200\nquit\nwait 5000\nshot never.png\n");
  EXPECT_EQ(varko({"--headless", "--script", "quit.txt"}).status, 0);
  EXPECT_FALSE(fs::exists(folder / "never.png"));

  // Days of virtual waiting on the title; SIGTERM ends it like Esc.
  write("long.txt", "wait 999999999\n");
  // The run above may have left this file, and the loop below takes its appearance as the sign
  // that the new run is under way; it must be gone before that run starts.
  fs::remove(folder / "VARKO.HI");
  // Started and finished in two steps, since the signal has to be sent in between. The waitpid in
  // the loop returns 0 while the program runs, so a program that ends early does not leave the
  // loop waiting for ever.
  const pid_t pid = start_varko(folder, {"--headless", "--script", "long.txt"});
  // Signalled once the game runs (it has read its files), however long the
  // machine took to start it; a signal before the handler is set would end
  // it the system's way.
  while (!fs::exists(folder / "VARKO.HI") && waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGTERM);
  // Death by the signal itself would give -1; 0 means the program caught it and left by its normal
  // way.
  EXPECT_EQ(finish_varko(folder, pid).status, 0);
}

TEST(Screenshot, KeepsEveryPixelAndTheWholePalette) {
  Screen screen;
  screen.set_mode(13);
  // Red is in the low byte, green in the next and blue in the third: levels 63, 32 and 1, expected
  // below as 255, 130 and 4.
  screen.set_palette_entry(200, 63 + 256 * 32 + 65536 * 1);
  // The first and the last pixel of the 320 by 200 screen and one within; a swapped axis or a
  // shifted row would move them.
  screen.set_pixel(0, 0, 1);
  screen.set_pixel(319, 199, 200);
  screen.set_pixel(100, 50, 255);
  // The process number keeps test programs running at the same time from writing the same file.
  const fs::path path = fs::temp_directory_path() / ("varko-shot-" + std::to_string(getpid()) + ".png");
  write_screen_png(path.string(), screen);
  const auto png = read_png(path);
  // Removed before the first check that can end the test, so a failure leaves nothing behind.
  fs::remove(path);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->palette.size(), 256u);
  EXPECT_EQ(png->palette[1], (std::array<int, 3>{0, 0, 170}));  // 42 * 255 / 63 = 170
  EXPECT_EQ(png->palette[200], (std::array<int, 3>{255, 130, 4}));
  EXPECT_EQ(png->palette[0], (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(png->at(0, 0), 1);
  EXPECT_EQ(png->at(319, 199), 200);
  EXPECT_EQ(png->at(100, 50), 255);
  EXPECT_EQ(png->at(1, 0), 0);
}

TEST(Screenshot, LevelsWidenToEightBits) {
  struct Case {
    int level, wide;
  };
  // The expected values are level * 255 / 63 rounded to the nearest: 32 gives 129.52 and so 130,
  // 62 gives 250.95 and so 251, where cutting off would give 129 and 250. A level of 64, one past
  // the top, stays at 255.
  for (const Case c : {Case{0, 0}, {1, 4}, {21, 85}, {31, 125}, {32, 130}, {42, 170}, {62, 251}, {63, 255}, {64, 255}})
    EXPECT_EQ(widen_level(static_cast<uint8_t>(c.level)), c.wide) << c.level;
}

}  // namespace
}  // namespace varko

// The varko program's replays and clips from outside: a script with its
// own score table touches no file of the folder, and a GIF clip decoded
// with giflib shows what the headless screenshots show.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/png_file.h"
#include "tests/replay_fixture.h"

namespace varko {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that carriage returns and PNG bytes arrive unchanged. A file that can't be
// opened gives an empty string rather than an error, so a caller that must tell the two apart has
// to check for itself.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// An image as colours, whatever file it came from.
struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  // Pixels lie row by row from the top left. Nothing checks the range, so compare sizes before
  // walking two images together.
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Looks every index up in the palette, so that pictures with different palettes compare by colour.
// A file that is missing or not 8-bit indexed gives a 0 by 0 image, which then fails the caller's
// size check.
Image read_indexed_png(const fs::path& path) {
  Image image;
  const auto png = testing::read_png(path);
  if (!png || !png->indexed_8bit()) return image;
  image.width = png->width;
  image.height = png->height;
  for (const uint8_t index : png->pixels) {
    const auto& c = png->palette.at(index);
    image.pixels.push_back({c[0], c[1], c[2]});
  }
  return image;
}

// The three vectors run in parallel, one entry per frame.
struct Clip {
  std::vector<Image> frames;  // each as shown, earlier frames composed in
  std::vector<int> starts;    // hundredths of a second
  std::vector<bool> own_colours;
  int length = 0;  // hundredths of a second
};

// A clip that can't be opened or decoded comes back without frames, so the caller's check on the
// frame count catches it.
Clip read_gif(const fs::path& path) {
  Clip clip;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return clip;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return clip;
  }
  // One canvas lives through the whole loop: a frame that covers only part of the screen leaves
  // the earlier pixels standing around it.
  Image canvas;
  canvas.width = gif->SWidth;
  canvas.height = gif->SHeight;
  canvas.pixels.resize(static_cast<std::size_t>(canvas.width * canvas.height));
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& frame = gif->SavedImages[k];
    const GifImageDesc& desc = frame.ImageDesc;
    // A frame's own colour map goes before the clip's shared one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    for (int y = 0; y < desc.Height; ++y) {
      for (int x = 0; x < desc.Width; ++x) {
        const GifColorType c = map->Colors[frame.RasterBits[y * desc.Width + x]];
        // The frame's raster is placed by its offset: with Left 10 and Top 2 on a canvas 320 wide,
        // its first pixel goes to index 650.
        canvas.pixels[static_cast<std::size_t>((desc.Top + y) * canvas.width + desc.Left + x)] = {c.Red, c.Green,
                                                                                                  c.Blue};
      }
    }
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, k, &control);
    clip.frames.push_back(canvas);
    // The start is taken before this frame's delay is added: delays of 3, 4 and 3 give starts 0, 3
    // and 7 and a length of 10.
    clip.starts.push_back(clip.length);
    clip.own_colours.push_back(desc.ColorMap != nullptr);
    clip.length += control.DelayTime;
  }
  DGifCloseFile(gif, &error);
  return clip;
}

// Gives each test a fresh folder and runs the program from inside it, so that files it opens by a
// bare name, such as VARKO.HI, are the test's own.
class ReplayFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "varko-replay-files-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the mutable string.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder = name;
  }
  void TearDown() override {
    // After a failure the folder stays, with the scripts, pictures and output to look at.
    if (!HasFailure()) fs::remove_all(folder);
  }
  // Returns the program's exit status, or -1 if the shell itself didn't exit normally. The shell
  // splits the arguments, and each run overwrites out.txt and err.txt, so read them before the
  // next call.
  int varko(const std::string& arguments) {
    const std::string command =
        "cd '" + folder.string() + "' && timeout 300 '" + VARKO_BINARY + "' " + arguments + " >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the program starts.
  void write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }

  fs::path folder;
};

// The game script with screenshots at the given times, in milliseconds.
std::string with_shots(const std::string& script, const std::vector<std::pair<double, std::string>>& shots) {
  std::ostringstream out;
  // Six fixed decimals keep offsets as small as the 0.0005 ms used by the GIF test, which the
  // default six significant digits would lose.
  out << std::fixed << std::setprecision(6);
  // Shots go first, each at its time from the start, after the game's
  // lines: the script's own clock starts again only with a new wait.
  std::istringstream lines(script);
  std::string line;
  double t = 0;
  // Shots are taken in order, so they must come sorted by time.
  std::size_t next = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("wait ", 0) == 0) {
      double step = std::stod(line.substr(5));
      // Splits a wait around the shots that fall in it: "wait 5000" from 0 with a shot at 4000
      // becomes "wait 4000", the shot, "wait 1000". A shot exactly at a wait's end comes before
      // the lines that follow it. One later than all the waits is left out.
      while (next < shots.size() && shots[next].first <= t + step) {
        out << "wait " << shots[next].first - t << "\nshot " << shots[next].second << "\n";
        step -= shots[next].first - t;
        t = shots[next].first;
        ++next;
      }
      out << "wait " << step << "\n";
      t += step;
      continue;
    }
    out << line << "\n";
  }
  return out.str();
}

TEST_F(ReplayFiles, AScriptWithItsOwnScoresReadsAndWritesNoFileOfTheFolder) {
  const std::string game = replay_test::game_script() + "wait 60000\n";  // on until the game is lost
  write("with_file.txt", with_shots(game, {{12000, "file.png"}}));
  // The same table as the folder's own file, then against another one.
  const std::string own_table =
      " 5000 \r\nACE\r\n 40 \r\n 80 \r\n 4 \r\n 1200 \r\nBOB\r\n 10 \r\n 30 \r\n 2 \r\n" + [] {
        std::string empty;
        for (int k = 0; k < 8; ++k) empty += " 0 \r\n\r\n 0 \r\n 0 \r\n 0 \r\n";
        return empty;
      }();
  // Without its score lines the script leaves the table to the folder's file; this run makes the
  // reference picture.
  std::string no_scores;
  {
    std::istringstream lines(read_text(folder / "with_file.txt"));
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("score ", 0) != 0) no_scores += line + "\n";
  }
  write("with_file.txt", no_scores);
  write("VARKO.HI", own_table);
  ASSERT_EQ(varko("--headless --script with_file.txt"), 0) << read_text(folder / "err.txt");

  const std::string other_table = [] {
    std::string text;
    for (int k = 0; k < 10; ++k) text += " 99999 \r\nZED\r\n 1 \r\n 1 \r\n 9 \r\n";
    return text;
  }();
  write("VARKO.HI", other_table);
  // Clears what the first run may have left, so that the check below speaks only of the second.
  fs::remove(folder / "VARKO.CFG");
  write("own.txt", with_shots(game, {{12000, "own.png"}}));
  ASSERT_EQ(varko("--headless --script own.txt"), 0) << read_text(folder / "err.txt");
  EXPECT_EQ(read_text(folder / "VARKO.HI"), other_table) << "the player's table stays as it was";
  EXPECT_FALSE(fs::exists(folder / "VARKO.CFG"));
  EXPECT_EQ(read_text(folder / "own.png"), read_text(folder / "file.png"));
  const std::string errors = read_text(folder / "err.txt");
  // The search minds case, so messages that start with "varko:" don't count, only ones that name
  // the folder's files.
  EXPECT_EQ(errors.find("VARKO"), std::string::npos) << errors;
}

// --record on a headless run writes what a window would: the head, the seed
// and table it played on, each key at the poll that took it, and its end; a
// run of the file takes the same screenshots. Without a seed of its own the
// run picks one, which the file keeps.
TEST_F(ReplayFiles, AHeadlessRunRecordsWhatAWindowWould) {
  const std::vector<std::pair<double, std::string>> shots = {{4000, "a.png"}, {7300, "b.png"}, {9150, "c.png"}};
  std::vector<std::pair<double, std::string>> again;
  for (const auto& [time, name] : shots) again.emplace_back(time, "again-" + name);
  for (const bool seeded : {true, false}) {
    SCOPED_TRACE(seeded ? "seeded" : "no seed");
    std::string game = replay_test::game_script();
    // Drops the script's first line, which is where the seed must stand for this to work.
    if (!seeded) game.erase(0, game.find('\n') + 1);
    write("game.txt", with_shots(game, shots));
    ASSERT_EQ(varko("--headless --script game.txt --record rec.txt"), 0) << read_text(folder / "err.txt");
    const std::string recording = read_text(folder / "rec.txt");
    EXPECT_EQ(recording.rfind("# VARKO II session: ", 0), 0u) << recording.substr(0, 200);
    EXPECT_NE(recording.find("\nversion "), std::string::npos) << recording.substr(0, 200);
    EXPECT_NE(recording.find(seeded ? "\nseed 43200\n" : "\nseed "), std::string::npos) << recording.substr(0, 200);
    EXPECT_NE(recording.find("\nscore 2 "), std::string::npos) << recording.substr(0, 200);
    EXPECT_NE(recording.find(" BOB\n"), std::string::npos) << recording.substr(0, 200);
    EXPECT_NE(recording.find("\npress "), std::string::npos);
    // Ended from outside at its script's end, as a window closed there.
    EXPECT_EQ(recording.substr(recording.size() - 5), "quit\n");
    // The new names keep the second run from overwriting the pictures it is compared with.
    write("again.txt", with_shots(recording, again));
    ASSERT_EQ(varko("--headless --script again.txt"), 0) << read_text(folder / "err.txt");
    for (const auto& [time, name] : shots) {
      const std::string live = read_text(folder / name);
      // Two missing files would both read as empty and compare equal.
      ASSERT_FALSE(live.empty()) << name;
      // Compared inside EXPECT_TRUE so that a failure doesn't print the PNG bytes.
      EXPECT_TRUE(read_text(folder / ("again-" + name)) == live) << name << " at " << time << " ms";
    }
  }
}

TEST_F(ReplayFiles, GifFramesShowTheScreenshotsOfTheirTimesAndKeepTheClipsLength) {
  // Through the fades (palette changes) into the battle.
  const double from = 2.4, to = 9.0;
  write("game.txt", replay_test::game_script());
  ASSERT_EQ(varko("--headless --script game.txt --gif clip.gif --from 2.4 --to 9 --gif-scale 2"), 0)
      << read_text(folder / "err.txt");
  const Clip clip = read_gif(folder / "clip.gif");
  ASSERT_GT(clip.frames.size(), 50u);
  EXPECT_NEAR(clip.length / 100.0, to - from, 0.010);
  EXPECT_NE(std::count(clip.own_colours.begin(), clip.own_colours.end(), true), 0) << "the fades";
  // Refreshes come 70 a second, about 1.43 hundredths apart, so a clip with these gaps can't hold
  // a frame for every one.
  for (std::size_t k = 0; k + 1 < clip.starts.size(); ++k) EXPECT_GE(clip.starts[k + 1] - clip.starts[k], 2);

  // Each frame is the screen at the display refresh it started at.
  std::vector<std::pair<double, std::string>> shots;
  std::vector<std::size_t> checked;
  // Frames with their own colours advance by one, others by seven, which limits the number of
  // screenshots.
  for (std::size_t k = 0; k < clip.frames.size(); k += (clip.own_colours[k] ? 1 : 7)) {
    // Starts are whole hundredths, so rounding finds the refresh meant: a start of 3 gives 2.1,
    // hence refresh 2.
    const double refresh = std::round(clip.starts[k] / 100.0 * 70.0);
    // Asks a hair early, so that rounding can't push the shot to the next refresh. Refresh 2 is
    // 2428.571429 ms into the script, and the shot is asked for at 2428.570929.
    const double at = (from + refresh / 70.0) * 1000.0 - 0.0005;
    // with_shots needs rising times, so a frame that falls on a refresh already taken is skipped.
    if (!shots.empty() && at <= shots.back().first) continue;
    shots.push_back({at, "frame" + std::to_string(k) + ".png"});
    checked.push_back(k);
  }
  write("shots.txt", with_shots(replay_test::game_script(), shots));
  ASSERT_EQ(varko("--headless --script shots.txt"), 0) << read_text(folder / "err.txt");
  ASSERT_GT(checked.size(), 20u);
  for (std::size_t k : checked) {
    const Image shot = read_indexed_png(folder / ("frame" + std::to_string(k) + ".png"));
    const Image& frame = clip.frames[k];
    // Must stop the test here on a mismatch, since at() below doesn't check its range.
    ASSERT_EQ(shot.width * 2, frame.width);
    ASSERT_EQ(shot.height * 2, frame.height);
    // Counts the differing pixels to report one number per frame. At scale 2, clip pixels (6, 4)
    // to (7, 5) all map to screen pixel (3, 2).
    int wrong = 0;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) wrong += frame.at(x, y) == shot.at(x / 2, y / 2) ? 0 : 1;
    EXPECT_EQ(wrong, 0) << "frame " << k << " at " << clip.starts[k] << "/100 s";
  }
}

TEST_F(ReplayFiles, ClipOptionsThatMakeNoSenseRunNothing) {
  // A valid script, so that the options alone are what gets refused.
  write("s.txt", "wait 10\n");
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"--gif c.gif", "varko: --gif works only with --headless; in the viewer press G\n"},
      {"--headless --script s.txt --from 2", "varko: --from, --to and --gif-scale need --gif FILE\n"},
      {"--headless --script s.txt --gif c.gif --gif-scale 5",
       "varko: --gif-scale takes a whole number from 1 to 4, not '5'\n"},
      {"--headless --script s.txt --gif c.gif --from 3 --to 2", "varko: --to must come after --from\n"},
      {"--headless --script s.txt --gif c.gif --from -1", "varko: --from takes a time in seconds, not '-1'\n"},
      {"--headless --script s.txt --no-record-games",
       "varko: --no-record-games is for the window, not for --headless\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(varko(c.arguments), 2) << c.arguments;
    // Compares the whole of the error output, so any extra line fails too.
    EXPECT_EQ(read_text(folder / "err.txt"), std::string(c.message) + "Try 'varko --help'.\n") << c.arguments;
  }
  EXPECT_FALSE(fs::exists(folder / "c.gif"));
  EXPECT_FALSE(fs::exists(folder / "VARKO.HI"));
}

}  // namespace
}  // namespace varko

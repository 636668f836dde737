// Writes the seed corpora of the fuzz targets from the game's own texts and
// files: the logo and plane macros, the two PRINT USING formats, default and
// filled score files, configuration files of 0 to 6 bytes, scripts, and the
// DATA files the build made.
//   fuzz_make_seeds CORPUS_ROOT [DATA_DIR]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "backends/timeline/game_machine.h"
#include "core/game.h"
#include "core/high_score_file.h"
#include "core/plane_drawing.h"
#include "core/plane_record.h"
#include "platform/platform.h"
#include "platform/sound_kit.h"
#include "shell/start_up.h"

namespace {

namespace fs = std::filesystem;

// One folder per fuzz target under the corpus root, and in it one file per input. The file's whole
// content is the input, so the names only tell seeds apart; a name used twice in one target
// replaces the earlier file.
class Seeds {
 public:
  // Makes the corpus root as well when it is not there, and accepts a folder left by an earlier
  // run, whose other files stay.
  Seeds(const fs::path& root, const std::string& target) : folder_(root / target) { fs::create_directories(folder_); }
  void add(const std::string& name, const std::string& bytes) {
    // Binary mode and the explicit size below keep NULs and "\r\n" exactly as given; the inputs
    // depend on both.
    std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path folder_;
};

std::string file_bytes(const fs::path& path) {
  // A file that cannot be opened gives an empty string, not an error, so callers test that it
  // exists first.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The scene goes in as a raw byte value, not a digit: with_scene(1, "") is the single byte 0x01.
// The targets take it off again as data[0].
std::string with_scene(char scene, const std::string& bytes) { return std::string(1, scene) + bytes; }

// Texts drawn one after another: the fuzz target splits its input at NULs.
std::string in_turn(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& text : texts) {
    // No NUL goes in while the result is still empty, so an empty first text leaves no trace,
    // while an empty later one still adds its separator. "A" and "B" give A, NUL, B.
    if (!out.empty()) out.push_back('\0');
    out += text;
  }
  return out;
}

// The tables start-up fills, made in a folder of their own: start-up reads
// (and makes) "VARKO.CFG" and looks for the DATA files.
varko::Tuning game_tuning() {
  const fs::path old = fs::current_path();
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("varko-seeds-" + std::to_string(::getpid()));
  fs::create_directories(folder / "DATA");
  fs::current_path(folder);
  // The temporary stream closes at the end of the statement, so each one-byte file is complete
  // before start_up runs.
  std::ofstream("DATA/RESOURCE.005").put('\n');
  std::ofstream("DATA/RESOURCE.006").put('\n');
  auto machine = std::make_unique<varko::GameMachine<varko::RecordingSoundKit>>();
  varko::start_up(machine->game);
  // The current folder belongs to the whole process, and a relative corpus root is resolved
  // against it: it must be back before the caller adds a seed. It also takes the process out of
  // the folder about to be removed.
  fs::current_path(old);
  fs::remove_all(folder);
  return machine->game.tuning;
}

void macro_seeds(const fs::path& root) {
  Seeds seeds(root, "draw_macro");
  const varko::Tuning tuning = game_tuning();
  // Letters count from 1; at k = 1 the title seed's letter before is slot 0 of the glyph table.
  for (std::size_t k = 1; k <= 5; ++k) {
    const std::string& glyph = tuning.logo_glyph[k];
    seeds.add("logo" + std::to_string(k), "S5 TA0" + glyph);
    // The title's step: erase at the old angle, draw at the new, the letter before at rest.
    seeds.add("title" + std::to_string(k),
              in_turn({"S3TA24" + tuning.logo_eraser[k], "S3TA48" + glyph, "S5 TA0" + tuning.logo_glyph[k - 1]}));
  }
  varko::PlaneRecord plane;
  // Spreads the seven planes over the screen: n = 0 stands at (10, 190) in colour 33, n = 6 at
  // (268, 28) in colour 39. Even n passes -1 to the shape text and odd n passes 0, so both cases
  // are seeded.
  int n = 0;
  for (int heading : {0, 45, 90, 137, 180, 270, 360}) {
    plane.x = static_cast<float>(10 + 43 * n);
    plane.y = static_cast<float>(190 - 27 * n);
    plane.heading = static_cast<int16_t>(heading);
    plane.colour = static_cast<int16_t>(33 + n);
    std::string move, shape;
    varko::plane_move_text(move, plane);
    varko::plane_shape_text(shape, plane, n % 2 == 0 ? -1 : 0, tuning.shape_scale, tuning.opponent_nose,
                            tuning.opponent_outline);
    seeds.add("plane" + std::to_string(n++), in_turn({move, shape}));
  }
  const char* examples[] = {"bm100,50",
                            "TA90U10",
                            "S3U17",
                            "NU15",
                            "NM+2,+11",
                            "M -2,0",
                            "M+1,+0",
                            "M2,0",
                            "BM-15,-15",
                            "bm123,45",
                            "C15 E5 F5 G5 H5 L3 R3 D35",
                            "TA-360 S255 U9999",
                            "BM55,90 BM-15,-15 C1 D35 NE20 BR30"};
  n = 0;
  for (const char* text : examples) seeds.add("example" + std::to_string(n++), text);
}

void print_using_seeds(const fs::path& root) {
  // The byte counts given with the tails below are needed: the score row's 13 bytes begin with a
  // NUL, and without the count that string would be empty.
  Seeds seeds(root, "print_using");
  // FuzzedDataProvider takes strings from the front and numbers from the back.
  seeds.add("score_row", std::string("\x01##. \\      \\  ##### ## ####/#### ###%") +
                             std::string("\x00KIM\x00\x07\x05\x03\x02\x01\x01\x0a\x0c", 13));
  seeds.add("shooting_rate",
            std::string("\x01Shooting Rate:####/####(###%)") + std::string("\x0f\x28\x26\x03\x01\x0b\x06", 7));
  seeds.add("point_field", std::string("\x01##.") + std::string("\x01\x0a\x01\x01\x02", 5));
}

varko::HighScoreTable filled_table() {
  varko::HighScoreTable table;
  const char* names[] = {"", "KIM", "VARKO", "AB", "ABCDEFGHIJ", "", "Q", "ZZZ", "PILOT", "ACE", ""};
  // Ranks run from 1, so slot 0 of the names is only a filler. Scores fall from 4550 to 500, hits
  // from 55 to 10 and shots from 97 to 70, hits staying below shots; ranks 5 and 10 have empty
  // names.
  for (std::size_t rank = 1; rank <= 10; ++rank) {
    table.score[rank] = static_cast<float>(5000 - 450 * static_cast<int>(rank));
    table.name[rank] = names[rank];
    table.hits[rank] = static_cast<float>(60 - 5 * static_cast<int>(rank));
    table.shots[rank] = static_cast<float>(100 - 3 * static_cast<int>(rank));
    table.stage[rank] = static_cast<float>(11 - static_cast<int>(rank));
  }
  return table;
}

void high_score_seeds(const fs::path& root) {
  Seeds seeds(root, "high_scores");
  const std::string empty = varko::high_score_text(varko::HighScoreTable{});
  const std::string filled = varko::high_score_text(filled_table());
  seeds.add("default", with_scene(0, empty));
  seeds.add("filled", with_scene(0, filled));
  seeds.add("filled_beside_a_bad_one", with_scene(1, filled));
  seeds.add("missing", with_scene(2, ""));
  // 49 of the 50 items: cut before the last stage line.
  seeds.add("cut_short", with_scene(0, filled.substr(0, filled.rfind("\r\n", filled.size() - 3) + 2)));
  // Five items on one line with blanks around some commas, then the whole filled text, so there
  // are more items than a table holds.
  seeds.add("commas", with_scene(0, " 350 , KIM, 7 , 12, 3\r\n" + filled));
  std::string bare = filled;
  // Erasing the CR leaves the LF at the same index, so the search can go on from there.
  for (std::size_t at = bare.find("\r\n"); at != std::string::npos; at = bare.find("\r\n", at)) bare.erase(at, 1);
  seeds.add("bare_line_feeds", with_scene(0, bare));
}

void config_seeds(const fs::path& root) {
  Seeds seeds(root, "sound_config");
  seeds.add("empty", with_scene(0, ""));
  seeds.add("two_bytes", with_scene(0, std::string("\x07\x00", 2)));
  seeds.add("four_bytes", with_scene(0, std::string("\x05\x00\x01\x00", 4)));
  // The words read 0x010A = 266 and 0x8003, which is -32765 as a signed 16-bit number; the last
  // two bytes lie past both words. The two-byte seed above leaves the second word to read as 0.
  seeds.add("six_bytes", with_scene(0, std::string("\x0a\x01\x03\x80\xff\xff", 6)));
  seeds.add("missing", with_scene(1, ""));
  seeds.add("folder", with_scene(2, ""));
}

void script_seeds(const fs::path& root, const fs::path& source) {
  Seeds seeds(root, "script");
  const fs::path demo = source / "tests" / "scripts" / "demo.txt";
  if (fs::exists(demo)) seeds.add("demo", file_bytes(demo));
  seeds.add("menu",
            "seed 43200\nwait 1500\ntap enter\nwait 1000\ntap down\nwait 200\ntap 80\nwait 16.5\n"
            "press up\nwait 600\nrelease up\nshot menu.png\nquit\n");
  // This script and the next have no quit, so they end by running out; the menu script says quit.
  seeds.add("name_entry", "# a name\nwait 100\ntap k\nwait 20\ntap i\ntap m\nwait 20\ntap ENTER\nwait 0.5\n");
  seeds.add("keys",
            "press esc\nrelease tab\ntap space\ntap pgdn\ntap left\ntap right\ntap w\ntap x\ntap a\n"
            "tap d\ntap s\ntap m\ntap 127\nwait 1000000\n");
}

void sound_file_seeds(const fs::path& root, const fs::path& data) {
  Seeds seeds(root, "sound_files");
  // Scene 1 sets bit 0, the driver file, and leaves the offset bits at 0; scene 0 sends the bytes
  // as the module.
  seeds.add("driver_default", with_scene(1, "VARKO-DRIVER 1\n"));
  seeds.add("driver_all", with_scene(1,
                                     "VARKO-DRIVER 1\n# comment\nrate 8000\nbuffer 64\ninterpolation spline\n"
                                     "later setting 1\n"));
  seeds.add("module_empty", with_scene(0, ""));
  // The three seeds above need no DATA folder, so they are written even when none was named.
  if (data.empty()) return;
  if (fs::exists(data / "RESOURCE.005")) seeds.add("driver_game", with_scene(1, file_bytes(data / "RESOURCE.005")));
  if (fs::exists(data / "RESOURCE.006")) seeds.add("module_game", with_scene(0, file_bytes(data / "RESOURCE.006")));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_ROOT [DATA_DIR]\n");
    return 2;
  }
  const fs::path root = argv[1];
  // An empty path stands for no DATA folder; sound_file_seeds tests for it.
  const fs::path data = argc > 2 ? fs::path(argv[2]) : fs::path();
  macro_seeds(root);
  print_using_seeds(root);
  high_score_seeds(root);
  config_seeds(root);
  script_seeds(root, VARKO_SOURCE_DIR);
  sound_file_seeds(root, data);
  return 0;
}

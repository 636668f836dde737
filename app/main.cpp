/*
 * Turns the command line into one run of the game and its exit status. The line is parsed first,
 * forced rewinds from the environment are added next, and the actions that just print something
 * end the run early. What is left settles the online game, its servers and the folders in that
 * order, then hands the options to the headless or the window backend.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/install_folders.h"
#include "app/online_options.h"
#include "app/options.h"
#include "backends/headless/headless_main.h"
#include "core/control.h"
#include "platform/system.h"
#ifdef VARKO_HAVE_WINDOW
#include "backends/window/window_main.h"
#endif

namespace {

int run_program(int argc, char** argv) {
  using namespace varko;
  CommandLine line;
  try {
    line = parse_command_line(program_arguments(argc, argv));
  } catch (const OptionError& error) {
    report_fatal_error(std::string(error.what()) + "\nTry 'varko --help'.");
    return 2;
  }
  // Rewinds on purpose, for tests and debugging (docs/HACKING.md).
  if (const char* forced = std::getenv("VARKO_FORCE_REWIND"); forced && *forced) {
    try {
      read_forced_rewinds(forced, line.options);
    } catch (const OptionError& error) {
      report_fatal_error(error.what());
      return 2;
    }
  }
  // Help, version, keys and the game list end here, before a folder is looked for. kPaths and kRun
  // go on, as both need find_run_folders.
  switch (line.action) {
    case CommandLine::Action::kHelp: std::fputs(usage_text().c_str(), stdout); return 0;
    case CommandLine::Action::kVersion: std::puts("VARKO II " VARKO_VERSION); return 0;
    case CommandLine::Action::kKeys:
#ifdef VARKO_HAVE_WINDOW
      return print_keys(line.options);
#else
      std::fprintf(stderr, "varko: built without a window, so without keys of one's own\n");
      return 2;
#endif
    case CommandLine::Action::kList: return list_online_games();
    case CommandLine::Action::kPaths:
    case CommandLine::Action::kRun: break;
  }
  // Both calls give nothing when the run may go on, and otherwise a status to leave with, having
  // said why themselves.
  if (const auto status = find_online_game(line.options)) return *status;
  if (const auto status = prepare_code_run(line.options)) return *status;
  try {
    RunFolders folders = find_run_folders(line.data_folder);
    if (line.action == CommandLine::Action::kPaths) {
      std::fputs(folders_text(folders).c_str(), stdout);
      return 0;
    }
    // Comes before the folders are copied into the options: on failure it sets user_ready to false
    // in them, and the run goes on with its files in memory.
    make_user_folder(folders);
    line.options.folders = folders.folders;
    if (line.options.headless) return run_headless(line.options);
#ifdef VARKO_HAVE_WINDOW
    return run_window(line.options);
#else
    std::fprintf(stderr, "varko: built without a window; use --headless --script FILE\n");
    return 2;
#endif
  } catch (const QuitProgram& quit) {
    return quit.status;
  } catch (const std::exception& error) {
    report_fatal_error(error.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A Windows build is a GUI program: its help and errors still reach the
  // console it was started from, and started from the desktop, an error
  // that ends it is shown.
  varko::attach_console();
  return varko::end_program(run_program(argc, argv));
}

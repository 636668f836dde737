#include "app/install_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/game_file.h"
#include "platform/shown_text.h"
#include "platform/system.h"

#ifndef VARKO_SHARE_FROM_BIN
#define VARKO_SHARE_FROM_BIN "../share/varko"
#endif

namespace varko {

namespace fs = std::filesystem;

namespace {

// A variable that is set and not empty.
const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The game's paths are UTF-8; a path made from a std::string on Windows
// would read them in the ANSI code page.
fs::path path_of(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }
std::string text_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path program_folder() {
  const std::string program = program_file_path();
  return program.empty() ? fs::path() : path_of(program).parent_path();
}

// The installed share/varko/ folder beside the program's bin/, or nothing.
fs::path installed_share_folder() {
  const fs::path program = program_folder();
  if (program.empty()) return {};
  const fs::path share = (program / VARKO_SHARE_FROM_BIN).lexically_normal();
  std::error_code error;
  return fs::is_directory(share, error) ? share : fs::path();
}

std::string absolute_text(const std::string& folder) {
  std::error_code error;
  fs::path path = fs::absolute(path_of(folder), error);
  std::string text = text_of((error ? path_of(folder) : path).lexically_normal().make_preferred());
  // "/tmp/." reads "/tmp/"
  if (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

}  // namespace

RunFolders find_run_folders(const std::string& data_option) {
  RunFolders run;
  if (kInstallLayout == InstallLayout::kShareBesideBin) {
    if (const fs::path share = installed_share_folder(); !share.empty()) {
      run.installed = true;
      run.folders.data = text_of(share / "DATA");
      run.folders.user = player_files_folder();
    }
  } else if (const fs::path program = program_folder(); !program.empty()) {
    std::error_code error;
    if (fs::is_regular_file(program / "portable.txt", error)) {
      // A portable copy keeps everything beside itself, wherever it is run from.
      run.portable = true;
      run.folders.data = text_of(program / "DATA");
      run.folders.user = text_of(program);
    } else if (fs::is_directory(program / "DATA", error)) {
      run.installed = true;
      run.folders.data = text_of(program / "DATA");
      run.folders.user = player_files_folder();
    }
  }
  if (const char* data = variable("VARKO_DATA")) run.folders.data = data;
  if (!data_option.empty()) run.folders.data = data_option;
  return run;
}

bool make_user_folder(RunFolders& run) {
  if (!run.installed) return true;
  // Each missing folder on the way is made 0700, left as it is when there.
  fs::path made;
  for (const fs::path& part : path_of(run.folders.user)) {
    made /= part;
    // A drive or the root alone is no folder to make.
    if (made == made.root_path() || made == made.root_name()) continue;
    int problem = 0;
    if (!make_folder(text_of(made), 0700, problem)) {
      FileInfo there;
      int ignored = 0;
      // What holds the name, when it is not a folder: "a FIFO", "a regular file".
      const std::string why = problem == ENOTDIR && look_at(text_of(made), there, ignored, true)
                                  ? file_kind_text(there.kind) + ", not a folder"
                                  : game_file_problem_text(problem);
      std::fprintf(stderr, "varko: cannot make the folder %s (%s); the high scores are kept in memory only\n",
                   shown_text(text_of(made)).c_str(), why.c_str());
      run.folders.user_ready = false;
      return false;
    }
  }
  return true;
}

std::string folders_text(const RunFolders& run) {
  std::string text = run.installed  ? "installed\n"
                     : run.portable ? "portable: beside the program\n"
                                    : "build tree: the current folder\n";
  text += "data: " + absolute_text(run.folders.data) + "\n";
  text += "user: " + absolute_text(run.folders.user) + "\n";
  return text;
}

}  // namespace varko

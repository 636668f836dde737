#include "app/install_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/game_file.h"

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

// The program's own file, links followed; empty when the system will not say.
fs::path program_file() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

// The installed share/varko/ folder beside the program's bin/, or nothing.
fs::path installed_share_folder() {
  const fs::path program = program_file();
  if (program.empty()) return {};
  const fs::path share = (program.parent_path() / VARKO_SHARE_FROM_BIN).lexically_normal();
  std::error_code error;
  return fs::is_directory(share, error) ? share : fs::path();
}

fs::path home_folder() {
  if (const char* home = variable("HOME"); home && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return {};
}

// $XDG_DATA_HOME/varko, else ~/.local/share/varko. A relative XDG_DATA_HOME
// is no base directory at all, so it is passed over.
fs::path user_data_folder() {
  if (const char* base = variable("XDG_DATA_HOME"); base && base[0] == '/') return fs::path(base) / "varko";
  const fs::path home = home_folder();
  if (home.empty()) throw std::runtime_error("no home folder for the score file: set HOME or XDG_DATA_HOME");
  return home / ".local" / "share" / "varko";
}

std::string absolute_text(const std::string& folder) {
  std::error_code error;
  fs::path path = fs::absolute(folder, error);
  std::string text = (error ? fs::path(folder) : path).lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();  // "/tmp/." reads "/tmp/"
  return text;
}

}  // namespace

RunFolders find_run_folders(const std::string& data_option) {
  RunFolders run;
  if (const fs::path share = installed_share_folder(); !share.empty()) {
    run.installed = true;
    run.folders.data = (share / "DATA").string();
    run.folders.user = user_data_folder().string();
  }
  if (const char* data = variable("VARKO_DATA")) run.folders.data = data;
  if (!data_option.empty()) run.folders.data = data_option;
  return run;
}

bool make_user_folder(RunFolders& run) {
  if (!run.installed) return true;
  // Each missing folder on the way is made 0700, left as it is when there.
  fs::path made;
  for (const fs::path& part : fs::path(run.folders.user)) {
    made /= part;
    int problem = 0;
    if (!make_folder(made.string(), 0700, problem)) {
      FileInfo there;
      int ignored = 0;
      // What holds the name, when it is not a folder: "a FIFO", "a regular file".
      const std::string why = problem == ENOTDIR && look_at(made.string(), there, ignored, true)
                                  ? file_kind_text(there.kind) + ", not a folder"
                                  : game_file_problem_text(problem);
      std::fprintf(stderr, "varko: cannot make the folder %s (%s); the high scores are kept in memory only\n",
                   made.c_str(), why.c_str());
      run.folders.user_ready = false;
      return false;
    }
  }
  return true;
}

std::string folders_text(const RunFolders& run) {
  std::string text = run.installed ? "installed\n" : "build tree: the current folder\n";
  text += "data: " + absolute_text(run.folders.data) + "\n";
  text += "user: " + absolute_text(run.folders.user) + "\n";
  return text;
}

}  // namespace varko

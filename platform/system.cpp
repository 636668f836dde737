/*
 * Answers the program's questions about its surroundings from environment variables, /proc, the
 * password database and the C library. The two folder functions only build path strings; neither
 * creates a folder nor checks that it exists. Both prefer an absolute XDG variable, but with no
 * home to fall back on one throws and the other returns an empty string.
 */
#include "platform/system.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace varko {

const InstallLayout kInstallLayout = InstallLayout::kShareBesideBin;

namespace {

// A variable that is set and not empty.
const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// An unset, empty or relative HOME falls through to the password entry of the real user id;
// returning std::string copies the path out of getpwuid's static storage.
std::string home_folder() {
  if (const char* home = variable("HOME"); home && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return {};
}

}  // namespace

std::string program_file_path() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// A relative XDG_DATA_HOME is no base directory at all, so it is passed over.
std::string player_files_folder() {
  if (const char* base = variable("XDG_DATA_HOME"); base && base[0] == '/') return std::string(base) + "/varko";
  const std::string home = home_folder();
  if (home.empty()) throw std::runtime_error("no home folder for the score file: set HOME or XDG_DATA_HOME");
  return home + "/.local/share/varko";
}

std::string player_settings_folder() {
  // Relative values are to be ignored, as the base directory rules say.
  if (const char* xdg = variable("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/varko";
  // Unlike player_files_folder, this never asks the password database.
  if (const char* home = variable("HOME"); home && home[0] == '/') return std::string(home) + "/.config/varko";
  return {};
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  // Skips argv[0]; with argc 0 the range is empty instead of starting past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void attach_console() {}

void report_fatal_error(const std::string& text) { std::fprintf(stderr, "varko: %s\n", text.c_str()); }

int end_program(int status) { return status; }

std::tm local_time(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

// The final 0 makes setenv keep an existing value, even an empty one.
void set_environment_default(const char* name, const char* value) { ::setenv(name, value, 0); }

}  // namespace varko

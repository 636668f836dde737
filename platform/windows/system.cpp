// The system's side of the program on Windows: its own folder, the player's
// folder under %APPDATA%, a command line in UTF-8 (the console is
// console.cpp's).
#include "platform/system.h"

// windows.h first: the shell's headers take their types from it.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/windows/wide.h"

namespace varko {

using windows::narrow;
using windows::widen;

const InstallLayout kInstallLayout = InstallLayout::kDataBesideProgram;

namespace {

// Empty when the shell cannot give the folder; each caller decides what that means. KF_FLAG_CREATE
// has a missing folder made first.
std::string roaming_folder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &path))) folder = narrow(path);
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::string program_file_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    // A path that does not fit is cut and the full buffer size returned, so only a smaller count
    // is a whole path: 260 of 260 means try again with 520.
    if (got < path.size()) {
      path.resize(got);
      return narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

// Throws where player_settings_folder() returns an empty string: scores need a place, settings can
// do without one.
std::string player_files_folder() {
  const std::string roaming = roaming_folder();
  if (roaming.empty()) throw std::runtime_error("no application data folder for the score file");
  return roaming + "\\VARKO II";
}

std::string player_settings_folder() {
  const std::string roaming = roaming_folder();
  return roaming.empty() ? std::string() : roaming + "\\VARKO II";
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Falls back on the runtime's own arguments, not converted to UTF-8; with argc 0 the range is
  // empty rather than starting past its end.
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  // From 1, as entry 0 is the program's name.
  for (int k = 1; k < count; ++k) arguments.push_back(narrow(wide[k]));
  ::LocalFree(wide);
  return arguments;
}

std::tm local_time(std::time_t when) {
  std::tm local{};
  ::localtime_s(&local, &when);
  return local;
}

// A value already in the environment wins. An empty value would set nothing, since _putenv_s takes
// it as a removal.
void set_environment_default(const char* name, const char* value) {
  if (std::getenv(name) == nullptr) ::_putenv_s(name, value);
}

}  // namespace varko

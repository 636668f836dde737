#pragma once
// Where the game's files live. The game names its files as the original did
// ("VARKO.HI", "DATA/RESOURCE.005"); these folders say where those names are
// looked up. Run from a build tree both stay relative to the current folder.
#include <string>

namespace varko {

// Between a folder and a name in the paths the game makes, and so in its
// messages: the system's own.
#ifdef _WIN32
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif

// `name` in `folder` (a folder that ends in a separator gets no second one).
inline std::string path_in(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' || last == kFolderSeparator ? folder + name : folder + kFolderSeparator + name;
}

struct GameFolders {
  std::string user = ".";     // what the game writes: VARKO.HI, VARKO.CFG, replays, screenshots
  std::string data = "DATA";  // the generated data files: RESOURCE.005, RESOURCE.006
  // False when the user folder could not be made (said where it was tried):
  // the game then keeps its files in memory.
  bool user_ready = true;

  // The path of one of the game's files. In "." the bare name stays, so a
  // build-tree run opens exactly what it always opened.
  std::string user_file(const std::string& name) const { return in_folder(user, name); }
  std::string data_file(const std::string& name) const { return in_folder(data, name); }

  static std::string in_folder(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return path_in(folder, name);
  }
};

}  // namespace varko

/*
 * Decides whether a script may write a picture under a given name. output_name_problem judges the
 * text alone, so its answer is the same on every system, while output_target_problem looks at what
 * stands on the disk at that moment. Each returns the end of a sentence that follows the name in a
 * message, or nothing when the name will do. The second does not look for ".." or a leading '/',
 * so a name has to pass the first one before.
 */
#include "backends/timeline/script_outputs.h"

#include <algorithm>
#include <array>

#include "platform/game_file.h"
#include "platform/shown_text.h"

namespace varko {

namespace {

// No system the game runs on makes a longer name of one part.
constexpr std::size_t kMaxNamePart = 255;

// Its length, eight bytes, is also how much output_target_problem reads, so it must not become
// shorter than the six bytes of the GIF marks.
constexpr std::string_view kPngStart = "\x89PNG\r\n\x1a\n";

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Windows takes these for its devices whatever follows the first dot, and
// with blanks before it.
bool is_device_name(std::string_view stem) {
  const std::string name = upper(stem);
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), name) != kDevices.end()) return true;
  // "com1" is a device, but "com" alone and "com10" are ordinary names.
  if (name.size() < 4 || (name.rfind("COM", 0) != 0 && name.rfind("LPT", 0) != 0)) return false;
  const std::string_view number = std::string_view(name).substr(3);
  // COM0 to COM9, and COM with a superscript 1, 2 or 3 (in UTF-8).
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
         number == "\xC2\xB3";
}

std::optional<std::string> part_problem(std::string_view part) {
  if (part.empty()) return "has an empty part";
  // A "." stays in the same folder, so "./a.png" is allowed.
  if (part == ".") return std::nullopt;
  if (part == "..") return "leads out of the folder the run works in";
  if (part.size() > kMaxNamePart) return "has a part longer than 255 bytes";
  for (const char c : part) {
    // Where char is signed, the bytes of UTF-8 text are negative and would count as control bytes
    // without the cast.
    if (static_cast<unsigned char>(c) < 0x20) return "holds a control byte";
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
      return std::string("holds '") + c + "', which Windows does not allow in a name";
  }
  if (part.back() == '.' || part.back() == ' ') return "has a part that ends in a dot or a blank, which Windows drops";
  // For "nul .tar.gz" the stem is "nul", which is refused.
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (is_device_name(stem)) return "names the Windows device " + upper(stem);
  return std::nullopt;
}

}  // namespace

bool starts_as_picture(std::string_view bytes) {
  return bytes.rfind(kPngStart, 0) == 0 || bytes.rfind("GIF87a", 0) == 0 || bytes.rfind("GIF89a", 0) == 0;
}

std::optional<std::string> output_name_problem(std::string_view name) {
  if (name.empty()) return "is empty";
  if (name.front() == '/') return "leads out of the folder the run works in";
  if (name.find('\\') != std::string_view::npos) return "holds '\\'; folders are parted by '/'";
  for (std::size_t at = 0;;) {
    const std::size_t slash = name.find('/', at);
    // At the last part slash is npos, and substr cuts the oversized length to the end of the name.
    // "a//b.png" and "a/" both give an empty part.
    if (auto problem = part_problem(name.substr(at, slash - at))) return problem;
    if (slash == std::string_view::npos) return std::nullopt;
    at = slash + 1;
  }
}

std::optional<std::string> output_target_problem(const std::string& name) {
  FileInfo info;
  int problem = 0;
  // Each folder on the way is one of this folder's own, not a link to elsewhere.
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    const std::string folder = name.substr(0, slash);
    // What cannot be looked at cannot be written either: the write says why.
    if (!look_at(folder, info, problem) || info.kind == FileKind::kMissing) return std::nullopt;
    if (info.kind == FileKind::kLink) return "leads through the link " + quoted_text(folder);
  }
  if (!look_at(name, info, problem) || info.kind == FileKind::kMissing) return std::nullopt;
  // A link in the file's own place is refused here as well, being no regular file.
  if (info.kind != FileKind::kRegular) return "is " + file_kind_text(info.kind) + ", not a picture";
  std::string start;
  if (!read_game_file_start(name, kPngStart.size(), start, problem))
    return "cannot be read to see that it is a picture (" + game_file_problem_text(problem) + ")";
  // A file too short to hold a mark, an empty one included, is not replaced.
  if (!starts_as_picture(start)) return "is not a PNG or GIF picture, and a script replaces nothing else";
  return std::nullopt;
}

}  // namespace varko

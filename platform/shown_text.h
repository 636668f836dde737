#pragma once
// Whatever the program read (a line of a script, a setting of a file, a
// recording's version, a file name, an argument) goes back into a message
// only through here: cut short, so that a hostile or mistaken input of many
// megabytes gives a message of one line, and with its control bytes shown
// as '?', so that it cannot move the terminal about.
#include <cstddef>
#include <string>
#include <string_view>

namespace varko {

// The most bytes of an input a message shows.
constexpr std::size_t kShownBytes = 200;

// At most `limit` bytes of `text`, cut at a whole character and then marked
// "..."; a control byte, or a byte of no UTF-8 character, becomes '?'.
std::string shown_text(std::string_view text, std::size_t limit = kShownBytes);

// The same between single quotes: "'foo'".
std::string quoted_text(std::string_view text, std::size_t limit = kShownBytes);

}  // namespace varko

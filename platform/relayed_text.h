#pragma once
// The text the Windows program relays from its stdout and stderr: to a
// console in whole characters, and, started from the desktop, into the
// message box of a run that failed. Plain text work, the same on every
// system, so that it is tested everywhere.
#include <cstddef>
#include <string>
#include <string_view>

namespace varko {

// The bytes of `text` up to its last whole UTF-8 character: a character split
// between two reads of a pipe waits for the rest.
std::size_t whole_utf8_length(std::string_view text);

// What the message box of a failed run shows of what it said on stderr: the
// last lines, without the program's name before each (the box's title says
// it), at most about 1500 bytes; the exit status when nothing was said.
std::string failure_box_text(std::string_view said, int status);

}  // namespace varko

#pragma once
// The files a script's "shot" and "gif" lines write. A script may come from
// someone else (a kept replay passed on, a clip's recording), so what it
// names may land only under the folder the run works in, and replace only a
// picture. Names are held to what every system the game runs on can make,
// so that a script writes the same files everywhere.
#include <optional>
#include <string>
#include <string_view>

namespace varko {

// What is wrong with a name a script writes, said as it follows the name
// ("leads out of the folder the run works in"); nothing for a good one.
// Looks at the name alone: relative, '/' between folders, no "..", none of
// the names, characters and endings Windows refuses, no part past 255 bytes.
std::optional<std::string> output_name_problem(std::string_view name);

// What stands in the way of writing a good name now: a link on the way, or
// something other than a PNG or GIF picture under the name. A folder on the
// way that is not there yet is left for the write to tell.
std::optional<std::string> output_target_problem(const std::string& name);

// The first bytes of a PNG or GIF file.
bool starts_as_picture(std::string_view bytes);

}  // namespace varko

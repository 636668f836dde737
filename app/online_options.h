#pragma once
// The command line's online options: --host [[ADDRESS:]PORT],
// --join HOST[:PORT], --watch HOST[:PORT].
#include <optional>
#include <string>

#include "backends/app_options.h"

namespace varko {

// True when `option` is one of them; its value (if any) is `value`. Throws
// OptionError for a malformed address or a second online option.
bool parse_online_option(AppOptions& options, const std::string& option, const std::optional<std::string>& value);

}  // namespace varko

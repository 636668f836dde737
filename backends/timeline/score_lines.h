#pragma once
// The score lines of a script: the high-score table a recorded run started
// with, one "score RANK SCORE HITS SHOTS STAGE [NAME]" line per entry.
#include <optional>
#include <string>
#include <string_view>

#include "core/high_score_table.h"

namespace varko {

// Reads what follows "score" into its entry of the table; the problem, to be
// reported with the line, when it is malformed.
std::optional<std::string> read_score_line(std::string_view rest, HighScoreTable& table);
// The score lines of a table, all ten ranks.
std::string score_lines(const HighScoreTable& table);

}  // namespace varko

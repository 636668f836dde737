// The command line's one table against the places that describe it: --help,
// the README's table of options and the manual page's OPTIONS, both ways.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"

namespace varko {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> table_headings() {
  std::set<std::string> headings;
  for (const OptionRow& row : option_table()) headings.insert(option_heading(row));
  return headings;
}

// "| `--host [[ADDR:]PORT]` | hosts ..." in the README's section "The command
// line": the first cell, its backticks gone and "\|" read as "|".
std::set<std::string> readme_headings(const std::vector<std::string>& lines) {
  std::set<std::string> headings;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind("## ", 0) == 0) inside = line == "## The command line";
    if (!inside || line.rfind("| `--", 0) != 0) continue;
    std::string cell;
    for (std::size_t at = 2; at < line.size() && !(line[at] == '|' && line[at - 1] != '\\'); ++at)
      if (line[at] != '`' && !(line[at] == '\\' && at + 1 < line.size() && line[at + 1] == '|')) cell += line[at];
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    headings.insert(cell);
  }
  return headings;
}

// A troff macro line (".BI \-\-script " FILE"") as it reads: its arguments
// joined without the spaces between them, fonts dropped, "\-" a hyphen.
std::string troff_text(const std::string& line) {
  std::string joined;
  std::size_t at = line.find(' ');
  while (at != std::string::npos && at < line.size()) {
    if (line[at] == ' ') {
      ++at;
    } else if (line[at] == '"') {
      const std::size_t end = line.find('"', at + 1);
      joined += line.substr(at + 1, end - at - 1);
      at = end == std::string::npos ? end : end + 1;
    } else {
      const std::size_t end = line.find(' ', at);
      joined += line.substr(at, end - at);
      at = end;
    }
  }
  std::string text;
  for (std::size_t k = 0; k < joined.size(); ++k) {
    if (joined[k] == '\\' && k + 1 < joined.size() && joined[k + 1] == 'f') {
      k += 2;
    } else if (joined[k] == '\\' && k + 1 < joined.size() && joined[k + 1] == '-') {
      text += '-';
      ++k;
    } else {
      text += joined[k];
    }
  }
  return text;
}

TEST(OptionTableTroff, ReadsMacroLinesAsTheyPrint) {
  EXPECT_EQ(troff_text(R"(.BI \-\-script " FILE")"), "--script FILE");
  EXPECT_EQ(troff_text(R"(.BR \-\-host " [[" \fIADDR\fP :] \fIPORT\fP ])"), "--host [[ADDR:]PORT]");
  EXPECT_EQ(troff_text(R"(.BI \-\-replay " FILE\fR|\fPlast")"), "--replay FILE|last");
  EXPECT_EQ(troff_text(R"(.B \-\-no\-vsync)"), "--no-vsync");
}

// The line after each ".TP" in the section OPTIONS.
std::set<std::string> manual_headings(const std::vector<std::string>& lines) {
  std::set<std::string> headings;
  bool inside = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind(".SH ", 0) == 0) inside = lines[k] == ".SH OPTIONS";
    if (inside && lines[k] == ".TP" && k + 1 < lines.size()) headings.insert(troff_text(lines[k + 1]));
  }
  return headings;
}

void expect_same(const std::set<std::string>& table, const std::set<std::string>& document, const char* where) {
  for (const std::string& heading : table)
    EXPECT_TRUE(document.count(heading)) << "'" << heading << "' of the option table is not in " << where;
  for (const std::string& heading : document)
    EXPECT_TRUE(table.count(heading)) << "'" << heading << "' in " << where << " is not in the option table";
}

TEST(OptionTable, TheReadmeAndTheManualPageListEveryOptionAndNoOther) {
  const std::set<std::string> table = table_headings();
  ASSERT_EQ(table.size(), option_table().size()) << "two rows head alike";
  expect_same(table, readme_headings(lines_of(VARKO_SOURCE_DIR "/README.md")), "README.md");
  expect_same(table, manual_headings(lines_of(VARKO_SOURCE_DIR "/dist/varko.6")), "dist/varko.6");
}

TEST(OptionTable, HelpListsEveryRowAndTheParserTakesIt) {
  const std::string help = usage_text();
  for (const OptionRow& row : option_table()) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(help.find("\n  " + option_heading(row) + "  "), std::string::npos);
    EXPECT_FALSE(row.help.empty());
    // A row the parser did not find would be an unknown option.
    std::vector<std::string> line = {std::string(row.name)};
    if (row.takes == OptionRow::kValue) line.emplace_back("1");
    try {
      parse_command_line(line);
    } catch (const OptionError& error) {
      EXPECT_EQ(std::string(error.what()).find("unknown option"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace varko

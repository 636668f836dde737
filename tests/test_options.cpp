// The command line's one table against the places that describe it: --help,
// the README's table of options and the manual page's OPTIONS, both ways;
// the usage summaries of --help, the README and the manual page against
// each other and against the rows' rules; each rule as the parser says it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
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

// A troff macro line (".BI \-\-script " FILE"") as it reads: fonts
// dropped, "\-" a hyphen, its arguments joined without the spaces between
// them where the macro alternates two fonts (.BI, .RB), with them where it
// has one (.B, .I).
std::string troff_text(const std::string& line) {
  std::string joined;
  std::size_t at = line.find(' ');
  const bool one_font = at == 2;
  while (at != std::string::npos && at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      if (one_font && !joined.empty() && at < line.size() && line[at] != ' ') joined += ' ';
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
  EXPECT_EQ(troff_text(R"(.B varko \-\-headless \-\-script)"), "varko --headless --script");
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

// The usage summary of --help: its forms, each joined into one line.
std::vector<std::string> forms_from_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> forms;
  for (const std::string& line : lines) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (line.compare(start, 6, "varko ") == 0 || line.substr(start) == "varko") {
      forms.emplace_back();
    } else if (forms.empty()) {
      continue;
    }
    for (std::size_t at = start; at < line.size(); ++at)
      if (line[at] != ' ' || (!forms.back().empty() && forms.back().back() != ' ')) forms.back() += line[at];
    if (!forms.back().empty() && forms.back().back() != ' ') forms.back() += ' ';
  }
  for (std::string& form : forms)
    while (!form.empty() && form.back() == ' ') form.pop_back();
  return forms;
}

std::vector<std::string> lines_between(const std::string& text, const std::string& from, const std::string& to) {
  std::vector<std::string> lines;
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return lines;
  const std::size_t end = text.find(to, start + from.size());
  std::istringstream in(text.substr(start + from.size(), end - start - from.size()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> help_forms() { return forms_from_lines(lines_between(usage_text(), "Usage:\n", "\n\n")); }

// The code block after the heading "## The command line".
std::vector<std::string> readme_forms(const std::vector<std::string>& lines) {
  std::vector<std::string> block;
  bool inside = false, in_code = false;
  for (const std::string& line : lines) {
    if (line.rfind("## ", 0) == 0) inside = line == "## The command line";
    if (!inside) continue;
    if (line.rfind("```", 0) == 0) {
      if (in_code) break;
      in_code = true;
    } else if (in_code) {
      block.push_back(line);
    }
  }
  return forms_from_lines(block);
}

// The section SYNOPSIS as troff prints it: a form ends at each ".br".
std::vector<std::string> manual_forms(const std::vector<std::string>& lines) {
  std::vector<std::string> forms(1);
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind(".SH ", 0) == 0) inside = line == ".SH SYNOPSIS";
    if (!inside || line.rfind(".SH ", 0) == 0 || line == ".nh" || line.rfind(".ad", 0) == 0) continue;
    if (line == ".br") {
      forms.emplace_back();
      continue;
    }
    if (!forms.back().empty()) forms.back() += ' ';
    forms.back() += line.rfind('.', 0) == 0 ? troff_text(line) : line;
  }
  if (forms.back().empty()) forms.pop_back();
  return forms;
}

TEST(OptionTableTroff, ReadsTheSynopsisAsItPrints) {
  EXPECT_EQ(manual_forms({".SH SYNOPSIS", ".nh", ".B varko", ".RB [ \\-\\-display", ".IR N ]", ".br", ".B varko",
                          ".BR \\-\\-help \" | \" \\-\\-version", ".ad", ".SH DESCRIPTION", "x"}),
            (std::vector<std::string>{"varko [--display N]", "varko --help | --version"}));
}

TEST(OptionTable, TheReadmeAndTheManualPageGiveTheUsageOfHelp) {
  const std::vector<std::string> help = help_forms();
  ASSERT_GE(help.size(), 2u);
  EXPECT_EQ(readme_forms(lines_of(VARKO_SOURCE_DIR "/README.md")), help) << "README.md";
  EXPECT_EQ(manual_forms(lines_of(VARKO_SOURCE_DIR "/dist/varko.6")), help) << "dist/varko.6";
}

// One form of the usage summary as a tree: options with their values,
// groups in brackets, and "A | B" for one of the options either side.
struct UsageItem {
  const OptionRow* row = nullptr;                    // an option, or
  std::vector<std::unique_ptr<UsageItem>> children;  // a group in brackets, or the choices of a "|"
  bool choice = false;
  std::string value;  // how the form writes the option's value, if it does
};
using UsageItems = std::vector<std::unique_ptr<UsageItem>>;

// The option as a command line gives it, with a value the parser takes
// where the row needs one or the form writes one that is not left out.
std::vector<std::string> sample_line(const OptionRow& row, const std::string& written = "") {
  static const std::map<std::string_view, std::string> kSamples = {{"--from", "1"},
                                                                   {"--to", "2"},
                                                                   {"--filter", "sharp"},
                                                                   {"--speed", "50"},
                                                                   {"--replay", "last"},
                                                                   {"--rendezvous", "wss://rendezvous.example/"},
                                                                   {"--stun", "stun:stun.example"},
                                                                   {"--turn", "turn:turn.example"}};
  std::vector<std::string> line = {std::string(row.name)};
  if (row.takes == OptionRow::kValue) {
    const auto sample = kSamples.find(row.name);
    line.push_back(sample != kSamples.end()                           ? sample->second
                   : row.value.find("FILE") != std::string_view::npos ? "f.txt"
                                                                      : "2");
  } else if (row.takes == OptionRow::kOptionalValue && !written.empty() && written[0] != '[') {
    line.push_back(written == "CODE" ? "K7Q2XM" : "127.0.0.1");
  }
  return line;
}

class UsageReader {
 public:
  explicit UsageReader(std::string form) : text_(std::move(form)) {}

  // The form after its "varko"; a word of no row is a failure.
  UsageItems read() {
    EXPECT_EQ(text_.rfind("varko", 0), 0u) << text_;
    at_ = 5;
    UsageItems items = sequence();
    EXPECT_EQ(at_, text_.size()) << "unread: '" << text_.substr(at_) << "' of " << text_;
    return items;
  }

 private:
  UsageItems sequence() {
    UsageItems items;
    bool chained = false;
    for (;;) {
      while (at_ < text_.size() && text_[at_] == ' ') ++at_;
      if (at_ >= text_.size() || text_[at_] == ']') return items;
      if (text_[at_] == '|') {
        ++at_;
        chained = true;
        continue;
      }
      std::unique_ptr<UsageItem> item = text_[at_] == '[' ? group() : option();
      if (!item) return items;
      if (chained && !items.empty()) {
        // "A | B": one of the two, or of a longer chain.
        if (!items.back()->choice) {
          auto choice = std::make_unique<UsageItem>();
          choice->choice = true;
          choice->children.push_back(std::move(items.back()));
          items.back() = std::move(choice);
        }
        items.back()->children.push_back(std::move(item));
      } else {
        items.push_back(std::move(item));
      }
      chained = false;
    }
  }

  std::unique_ptr<UsageItem> group() {
    ++at_;
    auto item = std::make_unique<UsageItem>();
    item->children = sequence();
    EXPECT_TRUE(at_ < text_.size() && text_[at_] == ']') << "an open bracket in " << text_;
    ++at_;
    return item;
  }

  // "--name" and, where its row takes one, the row's value as the table
  // writes it; a value that may be left out may be, or be written as one of
  // its forms ("--join CODE" of "[HOST[:PORT]|CODE]").
  std::unique_ptr<UsageItem> option() {
    std::size_t end = text_.find_first_of(" []|", at_);
    if (end == std::string::npos) end = text_.size();
    const std::string name = text_.substr(at_, end - at_);
    for (const OptionRow& row : option_table()) {
      if (row.name != name) continue;
      auto item = std::make_unique<UsageItem>();
      item->row = &row;
      if (row.takes == OptionRow::kOptionalValue) {
        at_ = end;
        item->value = optional_value();
        return item;
      }
      const std::string value = row.value.empty() ? "" : " " + std::string(row.value);
      if (text_.compare(end, value.size(), value) != 0) continue;
      at_ = end + value.size();
      return item;
    }
    ADD_FAILURE() << "'" << text_.substr(at_) << "' does not start with an option of the table (" << text_ << ")";
    return nullptr;
  }

  // The word after an option that is no option, bracket or bar: its
  // brackets balanced ("[HOST[:PORT]]"), or "" when there is none.
  std::string optional_value() {
    std::size_t at = at_;
    while (at < text_.size() && text_[at] == ' ') ++at;
    if (at >= text_.size() || text_[at] == '|' || text_[at] == ']' || text_.compare(at, 2, "--") == 0 ||
        text_.compare(at, 3, "[--") == 0)
      return "";
    std::size_t end = at;
    int depth = 0;
    for (; end < text_.size() && (depth > 0 || (text_[end] != ' ' && text_[end] != ']')); ++end)
      depth += text_[end] == '[' ? 1 : text_[end] == ']' ? -1 : 0;
    at_ = end;
    return text_.substr(at, end - at);
  }

  std::string text_;
  std::size_t at_ = 0;
};

std::vector<std::vector<std::string>> lines_of_form(const UsageItems& items, bool all_brackets);

// The ways one item can be written: an option, each of a choice's, or a
// group taken or left.
std::vector<std::vector<std::string>> ways_of(const UsageItem& item, bool all_brackets) {
  if (item.row) return {sample_line(*item.row, item.value)};
  if (item.choice) {
    std::vector<std::vector<std::string>> ways;
    for (const auto& child : item.children)
      for (auto& way : ways_of(*child, all_brackets)) ways.push_back(std::move(way));
    return ways;
  }
  if (all_brackets) return lines_of_form(item.children, true);
  return {{}};
}

// Every command line a form gives with all of its brackets, or none, taken:
// one for each way through its choices.
std::vector<std::vector<std::string>> lines_of_form(const UsageItems& items, bool all_brackets) {
  std::vector<std::vector<std::string>> lines = {{}};
  for (const auto& item : items) {
    std::vector<std::vector<std::string>> longer;
    for (const auto& line : lines)
      for (const auto& way : ways_of(*item, all_brackets)) {
        longer.push_back(line);
        longer.back().insert(longer.back().end(), way.begin(), way.end());
      }
    lines = std::move(longer);
  }
  return lines;
}

void collect_rows(const UsageItems& items, std::set<std::string_view>& named) {
  for (const auto& item : items) {
    if (item->row) named.insert(item->row->name);
    collect_rows(item->children, named);
  }
}

TEST(OptionTable, EveryLineTheUsageGivesIsTakenAndEveryOptionIsInIt) {
  std::set<std::string_view> named;
  for (const std::string& form : help_forms()) {
    SCOPED_TRACE(form);
    const UsageItems items = UsageReader(form).read();
    collect_rows(items, named);
    for (const bool all_brackets : {false, true})
      for (const std::vector<std::string>& line : lines_of_form(items, all_brackets)) {
        std::string shown;
        for (const std::string& word : line) shown += " " + word;
        try {
          parse_command_line(line);
        } catch (const OptionError& error) {
          ADD_FAILURE() << "varko" << shown << ": " << error.what();
        }
      }
  }
  for (const OptionRow& row : option_table())
    EXPECT_TRUE(named.count(row.name)) << row.name << " is in no form of the usage";
}

// Each rule of a row, put where it holds, refuses the option with its own
// line: the first of the row's rules that holds there.
TEST(OptionTable, EachRowsRulesRefuseItWhereTheySay) {
  const std::map<OptionRefusal::Where, std::vector<std::string>> kWhere = {
      {OptionRefusal::kHeadless, {"--headless", "--script", "s.txt"}},
      {OptionRefusal::kWindow, {}},
      {OptionRefusal::kOnline, {"--host"}},
      {OptionRefusal::kOffline, {"--headless", "--script", "s.txt"}},
      {OptionRefusal::kNoPilot, {"--watch"}},
      {OptionRefusal::kReplay, {"--replay", "last"}},
      {OptionRefusal::kNoScript, {}},
      {OptionRefusal::kNoGif, {"--headless", "--script", "s.txt"}},
  };
  for (const OptionRow& row : option_table())
    for (const OptionRefusal& refusal : row.refused) {
      if (refusal.where == OptionRefusal::kNowhere) continue;
      std::vector<std::string> line = sample_line(row);
      const std::vector<std::string>& where = kWhere.at(refusal.where);
      line.insert(line.end(), where.begin(), where.end());
      std::string shown;
      for (const std::string& word : line) shown += " " + word;
      SCOPED_TRACE(shown);
      const std::string expected = !refusal.says.empty() ? std::string(refusal.says)
                                   : refusal.where == OptionRefusal::kHeadless
                                       ? std::string(row.name) + " is for the window, not for --headless"
                                       : std::string(row.name) + " works only with --headless";
      try {
        parse_command_line(line);
        ADD_FAILURE() << "taken";
      } catch (const OptionError& error) {
        EXPECT_EQ(error.what(), expected);
      }
    }
}

}  // namespace
}  // namespace varko

// Game codes on the command line and in varko.ini: a code told from an
// address by its form, the options that go with it, and the servers a run
// takes from [online] where the command line names none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/online_options.h"
#include "app/options.h"

namespace varko {
namespace {

using Online = AppOptions::Online;

// Runs parse_command_line alone on a table of lines and compares the mode, the code and the
// address it stores. A code and an address exclude each other here: a row expects at most one of
// the two to be filled.
TEST(CodeOptions, ACodeIsToldFromAnAddressByItsForm) {
  struct Case {
    std::vector<std::string> line;
    Online online;
    std::string code;     // "" for an address (or none)
    std::string address;  // what an address run joins
  };
  const Case cases[] = {
      {{"--host", "--code"}, Online::kHost, "", ""},
      {{"--join", "K7Q2XM"}, Online::kJoin, "K7Q2XM", ""},
      {{"--watch", "k7q2xm"}, Online::kWatch, "K7Q2XM", ""},  // typed in lower case
      {{"--join=k7Q2xm"}, Online::kJoin, "K7Q2XM", ""},
      // A dot, a colon, another length or a symbol not of the alphabet: an address.
      {{"--join", "K7Q2XM:27740"}, Online::kJoin, "", "K7Q2XM"},
      {{"--join", "K7Q2XM."}, Online::kJoin, "", "K7Q2XM."},
      {{"--join", "K7Q2XMM"}, Online::kJoin, "", "K7Q2XMM"},
      {{"--join", "K7Q2X0"}, Online::kJoin, "", "K7Q2X0"},
      {{"--join", "K7Q2XI"}, Online::kJoin, "", "K7Q2XI"},
      {{"--join", "10.0.0.1"}, Online::kJoin, "", "10.0.0.1"},
  };
  for (const Case& c : cases) {
    // The --join=k7Q2xm row is a single word, so the second word is read only where there is one.
    SCOPED_TRACE(c.line[0] + (c.line.size() > 1 ? " " + c.line[1] : ""));
    const CommandLine line = parse_command_line(c.line);
    EXPECT_EQ(line.options.online, c.online);
    // The --host --code row expects an empty code yet still runs by code, so the flag cannot be
    // read off the code alone. That row is told by its last word.
    EXPECT_EQ(line.options.online_by_code, !c.code.empty() || c.line.back() == "--code");
    EXPECT_EQ(line.options.online_code, c.code);
    // For K7Q2XM:27740 the port is split off and K7Q2XM stays as the address. That remainder has
    // the form of a code, so the form has to be judged on the whole argument, before the split.
    EXPECT_EQ(line.options.online_address, c.address);
  }
  // With the servers, and the host's --lockstep.
  const CommandLine line =
      parse_command_line({"--host", "--code", "--lockstep", "--rendezvous", "wss://meet.example/", "--stun",
                          "stun:s.example", "--turn", "turn:t.example:3478", "--turn", "turns:u.example"});
  EXPECT_EQ(line.options.rendezvous, "wss://meet.example/");
  EXPECT_EQ(line.options.stun, std::vector<std::string>{"stun:s.example"});
  // A repeated --turn adds to the list in the order given. The parentheses keep the comma inside
  // the braces from splitting the macro's arguments.
  EXPECT_EQ(line.options.turn, (std::vector<std::string>{"turn:t.example:3478", "turns:u.example"}));
  EXPECT_TRUE(line.options.lockstep);
}

// A refusal is an OptionError thrown by parse_command_line. The port rows put --code both after
// and before --host, so the outcome must not hang on the order of the options.
TEST(CodeOptions, WhatDoesNotGoTogetherIsRefused) {
  struct Case {
    std::vector<std::string> line;
    const char* said;
  };
  const Case cases[] = {
      {{"--code"}, "--code goes with --host"},
      {{"--join", "10.0.0.1", "--code"}, "--code goes with --host; --join takes the code itself"},
      {{"--host", "4000", "--code"}, "--host --code takes no address or port"},
      {{"--code", "--host", "127.0.0.1:0"}, "--host --code takes no address or port"},
      {{"--join", "10.0.0.1", "--rendezvous", "ws://127.0.0.1:1/"}, "are for game codes"},
      {{"--stun", "stun:s.example"}, "are for game codes"},
      {{"--host", "--code", "--rendezvous", "http://meet.example/"}, "--rendezvous takes a ws:// or wss:// address"},
      {{"--host", "--code", "--stun", "turn:t.example"}, "--stun takes a stun:HOST[:PORT] address"},
      {{"--join", "K7Q2XM", "--turn", "stun:s.example"}, "--turn takes a turn:HOST[:PORT] address"},
      {{"--join", "K7Q2XM", "--host", "--code"}, "only one of --host, --join and --watch"},
      {{"--watch", "K7Q2XM", "--lockstep"}, "--lockstep is for a pilot"},
  };
  for (const Case& c : cases) {
    // Stays empty when the line is accepted, and then the search below finds nothing and the row
    // fails.
    std::string said;
    try {
      parse_command_line(c.line);
    } catch (const OptionError& error) {
      said = error.what();
    }
    EXPECT_NE(said.find(c.said), std::string::npos) << c.line[0] << ": " << said;
  }
}

// Parses a line, then lets settle_code_servers fill the options from the ini text. Precedence goes
// setting by setting: a --rendezvous on the line still leaves stun to the file.
TEST(CodeOptions, ServersComeFromOnlineInVarkoIniWhereTheCommandLineNamesNone) {
  struct Case {
    const char* name;
    std::vector<std::string> line;
    // The text itself, not a path. Messages count its lines from 1, comment lines included, so the
    // bad address under "; mine" and "[online]" is reported at my.ini:3.
    std::string ini;
    // Empty when the run may go on, as it does after an unknown setting, which is only reported.
    // It is 1 when no usable rendezvous is left.
    std::optional<int> status;
    std::string rendezvous;
    std::vector<std::string> stun, turn;
    std::string said;  // on stderr
  };
  const Case cases[] = {
      {"all from the file",
       {"--host", "--code"},
       "[pilot1]\nfire = Tab\n\n[online]\nrendezvous = wss://meet.example/\nstun = stun:a.example, "
       "stun:b.example:3478\n"
       "turn = turn:t.example\n",
       std::nullopt,
       "wss://meet.example/",
       {"stun:a.example", "stun:b.example:3478"},
       {"turn:t.example"},
       ""},
      {"the command line wins, the rest from the file",
       {"--join", "K7Q2XM", "--rendezvous", "ws://127.0.0.1:5/"},
       "[online]\nrendezvous = wss://meet.example/\nstun = stun:a.example\n",
       std::nullopt,
       "ws://127.0.0.1:5/",
       {"stun:a.example"},
       {},
       ""},
      {"no rendezvous anywhere",
       {"--watch", "K7Q2XM"},
       "[online]\nstun = stun:a.example\n",
       1,
       "",
       {},
       {},
       "game codes need a rendezvous: give --rendezvous"},
      {"a setting that is not one",
       {"--host", "--code", "--rendezvous", "ws://127.0.0.1:5/"},
       "[online]\nrelay = turn:t.example\n",
       std::nullopt,
       "ws://127.0.0.1:5/",
       {},
       {},
       "my.ini:2: no setting 'relay' in [online]; it has rendezvous, stun and turn"},
      {"a bad address is said and left out",
       {"--host", "--code"},
       "; mine\n[online]\nrendezvous = http://meet.example/\n",
       1,
       "",
       {},
       {},
       "my.ini:3: rendezvous takes a ws:// or wss:// address"},
      {"no file at all",
       {"--join", "K7Q2XM", "--rendezvous", "ws://127.0.0.1:5/"},
       "",
       std::nullopt,
       "ws://127.0.0.1:5/",
       {},
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Not const, since settle_code_servers writes the servers into these options.
    CommandLine line = parse_command_line(c.line);
    ::testing::internal::CaptureStderr();
    const std::optional<int> status = settle_code_servers(line.options, c.ini, "my.ini");
    // Ends the capture before the checks: gtest allows one stderr capture at a time, and the next
    // row starts its own.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    // Rows that end with a status leave their server columns empty whatever the file holds, so the
    // options are compared only when the run goes on.
    if (!status) {
      EXPECT_EQ(line.options.rendezvous, c.rendezvous);
      EXPECT_EQ(line.options.stun, c.stun);
      EXPECT_EQ(line.options.turn, c.turn);
    }
    // Searching for an empty string would match whatever was printed, so silence needs a check of
    // its own.
    if (c.said.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace varko

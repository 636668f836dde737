// Games met by code between real varko processes through the rendezvous
// (scripts/meet, started by each test in a folder of its own), over the
// loopback: the host prints its code, the opponent and a spectator join by
// it, and every side sees the same duel; each refusal is one line and
// exit status 1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/online_rig.h"
#include "tests/png_file.h"
#include "tests/rendezvous_service.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

using testing::Service;
using testing::Side;
using testing::SideFolder;
using testing::timed_script;

// ICE keeps to the loopback, as the rest of the tests' traffic does.
const std::map<std::string, std::string> kLoopback = {{"VARKO_ICE_ADDRESS", "127.0.0.1"}};

const std::vector<std::pair<int, std::string>> kShots = {{3000, "shot menu.png"}, {6500, "shot start.png"},
                                                         {9000, "shot turn.png"}, {12000, "shot fight.png"},
                                                         {19000, "shot end.png"}, {23000, "shot title.png"}};
constexpr int kEnd = 23500;

// The host picks "Head vs Head" and sits still; pilot 2 turns to face it,
// closes in and fires: pilot 2 wins.
std::string host_script() {
  std::vector<std::pair<int, std::string>> c = {{0, "seed 43200"},   {1500, "tap enter"}, {2500, "tap down"},
                                                {2800, "tap enter"}, {5300, "tap enter"}, {19500, "tap space"},
                                                {20500, "tap space"}};
  c.insert(c.end(), kShots.begin(), kShots.end());
  std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return timed_script(c, kEnd);
}

std::string opponent_script() {
  std::vector<std::pair<int, std::string>> c = {{6000, "press left"}, {6486, "release left"}, {6486, "press up"},
                                                {7386, "release up"}, {7586, "press end"},    {19000, "release end"}};
  c.insert(c.end(), kShots.begin(), kShots.end());
  std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return timed_script(c, kEnd);
}

// The code a host prints ("game code K7Q2XM"), once it prints it.
std::optional<std::string> printed_code(const SideFolder& folder) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string said = "game code ";
  while (std::chrono::steady_clock::now() < until) {
    const std::string log = folder.log();
    if (const auto at = log.find(said); at != std::string::npos && log.size() >= at + said.size() + 7)
      return log.substr(at + said.size(), 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

TEST(GameCodes, AHostByCodeAndItsOpponentAndSpectatorSeeTheSameDuel) {
  Service service;
  const std::string url = service.url();
  ASSERT_FALSE(url.empty());
  SideFolder host_folder, opponent_folder, watcher_folder;
  host_folder.write("a.txt", host_script());
  opponent_folder.write("b.txt", opponent_script());
  watcher_folder.write("c.txt", timed_script(kShots, kEnd));
  // Both pilots keep the wall's pace; the host waits for its opponent, so
  // that both scripts share one timeline from its start.
  std::map<std::string, std::string> host_environment = kLoopback;
  host_environment["VARKO_HOST_WAITS"] = "1";
  Side host(host_folder, {"--headless", "--realtime", "--host", "--code", "--rendezvous", url, "--script", "a.txt"},
            host_environment);
  const auto code = printed_code(host_folder);
  ASSERT_TRUE(code) << host_folder.log();
  EXPECT_EQ(code->find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << *code;
  Side opponent(opponent_folder,
                {"--headless", "--realtime", "--join", *code, "--rendezvous", url, "--script", "b.txt"}, kLoopback);
  Side watcher(watcher_folder, {"--headless", "--watch", *code, "--rendezvous", url, "--script", "c.txt"}, kLoopback);
  EXPECT_EQ(opponent.wait(), 0) << opponent_folder.log();
  EXPECT_EQ(watcher.wait(), 0) << watcher_folder.log();
  EXPECT_EQ(host.wait(), 0) << host_folder.log();
  for (const auto& [time, command] : kShots) {
    const std::string name = command.substr(5);
    const auto mine = testing::png_indices(host_folder / name);
    ASSERT_EQ(mine.size(), 320u * 200u) << name << "\n" << host_folder.log();
    EXPECT_TRUE(mine == testing::png_indices(opponent_folder / name)) << name << " differs at " << time << " ms";
    EXPECT_TRUE(mine == testing::png_indices(watcher_folder / name)) << name << " differs at " << time << " ms";
  }
  // Pilot 2's keys reached the host's game: it won.
  const auto end = testing::png_indices(host_folder / "end.png");
  ASSERT_EQ(end.size(), 320u * 200u);
  EXPECT_EQ(
      testing::decode_text([&end](int x, int y) { return end[static_cast<std::size_t>(y * 320 + x)] != 0; }, 10, 10, 6),
      "2 WIN!");
  EXPECT_NE(opponent_folder.log().find("connecting…"), std::string::npos) << opponent_folder.log();
}

// A TCP port on the loopback with nothing listening (bound only).
struct ClosedPort {
  ClosedPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  ~ClosedPort() { ::close(fd); }
  int fd = -1;
  std::string url;
};

TEST(GameCodes, EachFailureIsOneLineAndStatusOne) {
  Service service;
  const std::string url = service.url();
  ASSERT_FALSE(url.empty());
  const ClosedPort nowhere;
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const Case cases[] = {
      {{"--join", "ZZZZZZ", "--rendezvous", url}, "varko: no game with code ZZZZZZ"},
      {{"--watch", "zzzzzz", "--rendezvous", url}, "varko: no game with code ZZZZZZ"},
      {{"--join", "ZZZZZZ", "--rendezvous", nowhere.url}, "varko: cannot reach the rendezvous at " + nowhere.url},
      {{"--host", "--code", "--rendezvous", nowhere.url}, "varko: cannot reach the rendezvous at " + nowhere.url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    SideFolder folder;
    folder.write("s.txt", "wait 1000\n");
    std::vector<std::string> arguments = {"--headless", "--script", "s.txt"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Side side(folder, arguments, kLoopback);
    EXPECT_EQ(side.wait(), 1) << folder.log();
    const std::string log = folder.log();
    EXPECT_EQ(log.rfind(c.said, 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  }
}

}  // namespace
}  // namespace varko

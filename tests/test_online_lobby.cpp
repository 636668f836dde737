// The lobby on the local network, between two network namespaces that the
// test makes itself and joins by a pair of virtual Ethernet ends: the host
// announces its game there, --list sees it, --join alone finds it and plays.
// Nothing is broadcast anywhere else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/online_rig.h"

namespace varko {
namespace {

using testing::Side;
using testing::SideFolder;
using testing::timed_script;

// Runs shell commands and real game processes, and judges them by exit status, log text and
// screenshot files. LobbyNetwork builds its namespaces through quietly, which discards output and
// is true only when a command exits with 0; the test asks ready() first and skips if that setup
// failed. The order of processes matters: the listing must finish while the host's seat is still
// free, then the opponent joins, and the late joiner runs only after the host has exited. The
// network is declared before the processes, so it is destroyed after them.
bool quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Two namespaces, uniquely named, joined by a veth pair on 10.77.0.0/24;
// removed (and with them the pair) at the end.
class LobbyNetwork {
 public:
  // An early return leaves ready_ false, while the made_ flags record how far the setup came, so
  // that a half-built network is still removed.
  LobbyNetwork() {
    static std::atomic<int> count{0};
    std::random_device random;
    // The process id keeps parallel runs apart, the counter keeps objects within one process
    // apart, and the random part makes a clash with leftovers of a killed run unlikely. Process
    // 4120 might get 4120-0-57 for its first network.
    const std::string tag =
        std::to_string(::getpid()) + "-" + std::to_string(count++) + "-" + std::to_string(random() % 100000);
    host_ = "varko-lobby-" + tag + "-a";
    guest_ = "varko-lobby-" + tag + "-b";
    if (!quietly("ip netns add " + host_)) return;
    made_host_ = true;
    if (!quietly("ip netns add " + guest_)) return;
    made_guest_ = true;
    // The chain stops at the first failure. veth1 is created directly inside the guest namespace,
    // so each end can then be given its address and brought up where it lives.
    ready_ = quietly("ip -n " + host_ + " link add veth0 type veth peer name veth1 netns " + guest_) &&
             quietly("ip -n " + host_ + " addr add 10.77.0.1/24 broadcast 10.77.0.255 dev veth0") &&
             quietly("ip -n " + guest_ + " addr add 10.77.0.2/24 broadcast 10.77.0.255 dev veth1") &&
             quietly("ip -n " + host_ + " link set veth0 up") && quietly("ip -n " + guest_ + " link set veth1 up") &&
             quietly("ip -n " + host_ + " link set lo up") && quietly("ip -n " + guest_ + " link set lo up");
  }
  ~LobbyNetwork() {
    if (made_host_) quietly("ip netns delete " + host_);
    if (made_guest_) quietly("ip netns delete " + guest_);
  }
  // A copy would delete the same namespaces a second time.
  LobbyNetwork(const LobbyNetwork&) = delete;
  LobbyNetwork& operator=(const LobbyNetwork&) = delete;

  bool ready() const { return ready_; }
  const std::string& host() const { return host_; }
  const std::string& guest() const { return guest_; }

 private:
  std::string host_, guest_;
  bool made_host_ = false, made_guest_ = false, ready_ = false;
};

const std::vector<std::pair<int, std::string>> kShots = {{3000, "shot menu.png"}, {9000, "shot fight.png"}};

TEST(OnlineLobby, TheHostsGameIsListedAndJoinedWithoutAnAddress) {
  LobbyNetwork network;
  if (!network.ready())
    GTEST_SKIP() << "cannot make network namespaces here (the test needs root and iproute2's ip); "
                    "the lobby is not tested";
  SideFolder host_folder, lister_folder, opponent_folder, late_folder;
  std::vector<std::pair<int, std::string>> host = {
      {0, "seed 43200"}, {1500, "tap enter"}, {2500, "tap down"}, {2800, "tap enter"}, {5300, "tap enter"}};
  host.insert(host.end(), kShots.begin(), kShots.end());
  // Merges the shots into the taps by time: the one at 3000 lands between the taps at 2800 and
  // 5300.
  std::stable_sort(host.begin(), host.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  host_folder.write("a.txt", timed_script(host, 10000));
  // The turn starts after the host's last tap at 5300 and ends well before the shot at 9000.
  std::vector<std::pair<int, std::string>> opponent = {{5500, "press left"}, {6000, "release left"}};
  opponent.insert(opponent.end(), kShots.begin(), kShots.end());
  std::stable_sort(opponent.begin(), opponent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  opponent_folder.write("b.txt", timed_script(opponent, 10000));

  Side hosting(host_folder, {"--headless", "--host", "--script", "a.txt"}, {}, network.host());
  ASSERT_TRUE(hosting.port()) << host_folder.log();
  EXPECT_NE(host_folder.log().find("--join alone"), std::string::npos) << host_folder.log();

  Side lister(lister_folder, {"--list"}, {}, network.guest());
  EXPECT_EQ(lister.wait(60), 0) << lister_folder.log();
  EXPECT_NE(lister_folder.log().find("  10.77.0.1:27740  waiting for a pilot, 16 spectator places"), std::string::npos)
      << lister_folder.log();

  Side joining(opponent_folder, {"--headless", "--join", "--script", "b.txt"}, {}, network.guest());
  EXPECT_EQ(joining.wait(), 0) << opponent_folder.log();
  EXPECT_EQ(hosting.wait(), 0) << host_folder.log();
  EXPECT_NE(opponent_folder.log().find("joining "), std::string::npos) << opponent_folder.log();
  for (const auto& [time, command] : kShots) {
    // Drops the five characters of "shot ", leaving the file name.
    const std::string name = command.substr(5);
    const std::string mine = testing::read_all(host_folder / name);
    // Two empty strings would compare equal below, so an absent picture must fail here.
    EXPECT_FALSE(mine.empty()) << name;
    EXPECT_EQ(mine, testing::read_all(opponent_folder / name)) << name;
  }

  // With the host gone, there is nothing to join.
  late_folder.write("c.txt", "wait 1000\n");
  Side late(late_folder, {"--headless", "--join", "--script", "c.txt"}, {}, network.guest());
  EXPECT_EQ(late.wait(60), 1) << late_folder.log();
  EXPECT_NE(late_folder.log().find("no game on the local network"), std::string::npos) << late_folder.log();
}

}  // namespace
}  // namespace varko

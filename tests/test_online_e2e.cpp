// Online duels between real processes on the loopback: both sides must see
// the same game, whatever the network between them does.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "backends/net/net_message.h"
#include "backends/net/online_session.h"
#include "tests/online_rig.h"
#include "tests/png_file.h"
#include "tests/text_cells.h"

namespace varko {
namespace {

using testing::RelayFaults;
using testing::Side;
using testing::SideFolder;
using testing::timed_script;
using testing::UdpRelay;

// The screenshots both sides take, at the same virtual times.
const std::vector<std::pair<int, std::string>> kShots = {{3000, "shot menu.png"}, {6500, "shot start.png"},
                                                         {9000, "shot turn.png"}, {12000, "shot fight.png"},
                                                         {19000, "shot end.png"}, {23000, "shot title.png"}};
constexpr int kEnd = 23500;

// The host picks "Head vs Head" and sits still in the corner; the opponent
// turns to face it, closes in with the arrows (its own key set) and fires
// with End: pilot 2 wins. With `team` the host picks "Head & CPU vs Head".
std::string host_script(bool team = false, int end = kEnd) {
  std::vector<std::pair<int, std::string>> c = {{0, "seed 43200"},   {1500, "tap enter"}, {2500, "tap down"},
                                                {2800, "tap enter"}, {5300, "tap enter"}, {19500, "tap space"},
                                                {20500, "tap space"}};
  if (team) c.push_back({2650, "tap down"});
  c.insert(c.end(), kShots.begin(), kShots.end());
  std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return timed_script(c, end);
}

std::string opponent_script(int end = kEnd) {
  // Its menu keys (Down, Enter) must change nothing: the menu is the host's.
  // Its first key in the battle comes well after the battle begins (about
  // 5.4 s): a key in its first moments may still be stamped as the STAGE
  // line's, with the lockstep delay, when this side does not yet know the
  // host answered it, and a turn shortened by that delay misses.
  std::vector<std::pair<int, std::string>> c = {{2000, "tap down"},     {2000, "tap enter"},   {6000, "press left"},
                                                {6486, "release left"}, {6486, "press up"},    {7386, "release up"},
                                                {7586, "press end"},    {19000, "release end"}};
  c.insert(c.end(), kShots.begin(), kShots.end());
  std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return timed_script(c, end);
}

// The figures a side prints at its end with VARKO_NET_STATS=1: the delay it
// flies with last, in milliseconds.
std::optional<double> final_delay(const std::string& log) {
  const auto at = log.find("online stats: ");
  if (at == std::string::npos) return std::nullopt;
  const auto delay = log.find(", delay ", at);
  if (delay == std::string::npos) return std::nullopt;
  return std::atof(log.c_str() + delay + 8);
}

std::vector<uint8_t> pixels_of(const testing::fs::path& path) { return testing::png_indices(path); }

std::string text_at(const std::vector<uint8_t>& pixels, int row, int column, int length) {
  return testing::decode_text([&pixels](int x, int y) { return pixels[static_cast<std::size_t>(y * 320 + x)] != 0; },
                              row, column, length);
}

class OnlineDuel : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.write("a.txt", host_script());
    opponent_.write("b.txt", opponent_script());
  }

  // Both sides took every screenshot, and the same ones.
  void expect_same_screens(const SideFolder& other) {
    for (const auto& [time, command] : kShots) {
      const std::string name = command.substr(5);
      const auto mine = pixels_of(host_ / name), theirs = pixels_of(other / name);
      ASSERT_EQ(mine.size(), 320u * 200u) << name << "\n" << host_.log();
      EXPECT_TRUE(mine == theirs) << name << " differs at " << time << " ms";
    }
  }

  void expect_pilot_two_won() {
    const auto end = pixels_of(host_ / "end.png");
    ASSERT_EQ(end.size(), 320u * 200u);
    EXPECT_EQ(text_at(end, 10, 10, 6), "2 WIN!");
  }

  Side start_host(const std::map<std::string, std::string>& environment = {}) {
    return Side(host_, {"--headless", "--host", "127.0.0.1:0", "--script", "a.txt"}, environment);
  }

  SideFolder host_, opponent_;
};

TEST_F(OnlineDuel, BothSidesSeeTheSameDuelAndOnlyTheHostKeepsTheScores) {
  Side host = start_host();
  const auto port = host.port();
  ASSERT_TRUE(port) << host_.log();
  Side opponent(opponent_, {"--headless", "--join", "127.0.0.1:" + std::to_string(*port), "--script", "b.txt"});
  EXPECT_EQ(opponent.wait(), 0) << opponent_.log();
  EXPECT_EQ(host.wait(), 0) << host_.log();

  expect_same_screens(opponent_);
  expect_pilot_two_won();
  // The menu was the host's: "Head vs Head" marked, not the row below.
  const auto menu = pixels_of(opponent_ / "menu.png");
  ASSERT_EQ(menu.size(), 320u * 200u);
  EXPECT_EQ(text_at(menu, 3, 20, 3), "<--");
  EXPECT_TRUE(testing::fs::exists(host_ / "VARKO.HI"));
  EXPECT_FALSE(testing::fs::exists(opponent_ / "VARKO.HI"));
}

TEST_F(OnlineDuel, TheTeamGameLooksTheSameOnBothSides) {
  host_.write("a.txt", host_script(true));
  Side host = start_host();
  const auto port = host.port();
  ASSERT_TRUE(port) << host_.log();
  Side opponent(opponent_, {"--headless", "--join", "127.0.0.1:" + std::to_string(*port), "--script", "b.txt"});
  EXPECT_EQ(opponent.wait(), 0) << opponent_.log();
  EXPECT_EQ(host.wait(), 0) << host_.log();
  expect_same_screens(opponent_);
  const auto menu = pixels_of(opponent_ / "menu.png");
  ASSERT_EQ(menu.size(), 320u * 200u);
  EXPECT_EQ(text_at(menu, 4, 20, 3), "<--");
  // Pilot 2 has turned: the picture after its turn is not the one before.
  EXPECT_FALSE(pixels_of(host_ / "start.png") == pixels_of(host_ / "turn.png"));
}

TEST_F(OnlineDuel, ABadNetworkChangesNothing) {
  // Loss, doubles and packets overtaking each other by up to 150 ms, so that
  // the round trip and with it the delay change, and a change may arrive
  // after words that left later; then a join through 40 % loss.
  const RelayFaults links[] = {{0, 150, 0.2, 0.1}, {0, 10, 0.4, 0}};
  for (const RelayFaults& faults : links) {
    SCOPED_TRACE(faults.drop);
    SideFolder host_folder, opponent_folder;
    host_folder.write("a.txt", host_script());
    opponent_folder.write("b.txt", opponent_script());
    const std::map<std::string, std::string> stats = {{"VARKO_NET_STATS", "1"}};
    Side host(host_folder, {"--headless", "--host", "127.0.0.1:0", "--script", "a.txt"}, stats);
    const auto port = host.port();
    ASSERT_TRUE(port) << host_folder.log();
    UdpRelay relay(*port, faults, 15);
    Side opponent(opponent_folder,
                  {"--headless", "--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"}, stats);
    EXPECT_EQ(opponent.wait(), 0) << opponent_folder.log();
    EXPECT_EQ(host.wait(), 0) << host_folder.log();
    EXPECT_GT(relay.packets(), 0u);
    for (const auto& [time, command] : kShots) {
      const std::string name = command.substr(5);
      const auto mine = pixels_of(host_folder / name);
      ASSERT_EQ(mine.size(), 320u * 200u) << name << "\n" << host_folder.log();
      EXPECT_TRUE(mine == pixels_of(opponent_folder / name)) << name << " differs at " << time << " ms";
    }
    // Nothing either side said was refused, and they flew with one delay.
    EXPECT_EQ(host_folder.log().find("bad packets"), std::string::npos) << host_folder.log();
    EXPECT_EQ(opponent_folder.log().find("bad packets"), std::string::npos) << opponent_folder.log();
    const auto host_delay = final_delay(host_folder.log()), opponent_delay = final_delay(opponent_folder.log());
    ASSERT_TRUE(host_delay && opponent_delay) << host_folder.log() << opponent_folder.log();
    EXPECT_EQ(*host_delay, *opponent_delay);
  }
}

// A spectator that breaks every rule: garbage, keys, a second hello.
void send_rogue_packets(int port) {
  enet_initialize();
  ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
  ENetAddress address{};
  enet_address_set_host_ip(&address, "127.0.0.1");
  address.port = static_cast<enet_uint16>(port);
  ENetPeer* peer = enet_host_connect(client, &address, 1, 0);
  const auto send = [&](const std::vector<uint8_t>& bytes) {
    enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  };
  ENetEvent event;
  bool connected = false;
  for (int k = 0; k < 200 && !connected; ++k) {
    if (enet_host_service(client, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
  }
  if (connected) {
    net::Hello hello;
    hello.role = net::Role::kWatcher;
    hello.version = VARKO_VERSION_TEXT;
    hello.data_hash = net::data_files_hash(VARKO_DATA_DIR);
    send(net::encode_message(hello));
    send({0xFF, 1, 2, 3});
    send(std::vector<uint8_t>(900, 0x04));
    send(net::encode_message(net::Input{net::Origin::kOpponent, 1'000'000'000'000, 0, {{1'000'001, 17}}}));
    send(net::encode_message(hello));
    for (int k = 0; k < 50; ++k) {
      if (enet_host_service(client, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
        enet_packet_destroy(event.packet);
    }
    enet_peer_disconnect_now(peer, 0);
  }
  enet_host_destroy(client);
  enet_deinitialize();
}

// Raw ENet connections to a host that the test drives itself: they connect,
// maybe say hello, and then fall silent (they stop answering at all).
class RawPeers {
 public:
  RawPeers(int port, int count) {
    enet_initialize();
    client_ = enet_host_create(nullptr, static_cast<std::size_t>(count), 2, 0, 0);
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(port);
    for (int k = 0; k < count; ++k) peers_.push_back(enet_host_connect(client_, &address, 2, 0));
  }
  ~RawPeers() {
    enet_host_destroy(client_);
    enet_deinitialize();
  }
  RawPeers(const RawPeers&) = delete;
  RawPeers& operator=(const RawPeers&) = delete;

  // Answers the host for `seconds`: pings, acknowledgements; counts what
  // connects and what the host drops.
  void service(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    ENetEvent event;
    while (std::chrono::steady_clock::now() < until) {
      if (enet_host_service(client_, &event, 5) <= 0) continue;
      if (event.type == ENET_EVENT_TYPE_CONNECT) ++connected_;
      if (event.type == ENET_EVENT_TYPE_DISCONNECT) ++dropped_;
      if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        if (event.packet->dataLength > 0 && event.packet->data[0] == 2) ++welcomed_;
        enet_packet_destroy(event.packet);
      }
    }
  }
  void hello(std::size_t k, net::Role role) {
    net::Hello hello;
    hello.role = role;
    hello.version = VARKO_VERSION_TEXT;
    hello.data_hash = net::data_files_hash(VARKO_DATA_DIR);
    const auto bytes = net::encode_message(hello);
    enet_peer_send(peers_[k], 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
  }
  // Services until `count` have connected, for at most `seconds`.
  bool wait_connected(int count, double seconds) {
    for (int k = 0; k < seconds / 0.02 && connected_ < count; ++k) service(0.02);
    return connected_ >= count;
  }
  int connected() const { return connected_; }
  int dropped() const { return dropped_; }
  int welcomed() const { return welcomed_; }

 private:
  ENetHost* client_ = nullptr;
  std::vector<ENetPeer*> peers_;
  int connected_ = 0, dropped_ = 0, welcomed_ = 0;
};

TEST_F(OnlineDuel, SilentConnectionsAndAnOpponentThatNeverStartsDoNotShutTheDoor) {
  const std::map<std::string, std::string> short_timeout = {{"VARKO_PEER_TIMEOUT", "1"}};
  Side host = start_host(short_timeout);
  const auto port = host.port();
  ASSERT_TRUE(port) << host_.log();
  // More connections than the host has places for spectators and spares,
  // none of which ever says hello: each loses its place within seconds.
  {
    RawPeers silent(*port, 80);
    ASSERT_TRUE(silent.wait_connected(20, 30));
    for (int k = 0; k < 600 && (silent.dropped() < silent.connected() || silent.connected() < 80); ++k)
      silent.service(0.05);
    EXPECT_EQ(silent.dropped(), silent.connected());
    EXPECT_EQ(silent.connected(), 80);
  }
  // An opponent that is seated and then falls silent before its first word:
  // the host gives the seat back.
  RawPeers seated(*port, 1);
  ASSERT_TRUE(seated.wait_connected(1, 30));
  seated.hello(0, net::Role::kOpponent);
  for (int k = 0; k < 500 && seated.welcomed() == 0; ++k) seated.service(0.02);
  EXPECT_EQ(seated.welcomed(), 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (host_.log().find("never arrived") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(host_.log().find("never arrived"), std::string::npos) << host_.log();
  // The real opponent gets in while another crowd of silent ones hangs on.
  RawPeers crowd(*port, 80);
  crowd.service(0.3);
  Side opponent(opponent_, {"--headless", "--join", "127.0.0.1:" + std::to_string(*port), "--script", "b.txt"});
  std::atomic<bool> done{false};
  std::thread answering([&] {
    while (!done) crowd.service(0.05);
  });
  EXPECT_EQ(opponent.wait(), 0) << opponent_.log();
  EXPECT_EQ(host.wait(), 0) << host_.log();
  done = true;
  answering.join();
  expect_same_screens(opponent_);
  EXPECT_NE(host_.log().find("never said hello"), std::string::npos) << host_.log();
}

TEST_F(OnlineDuel, ASpectatorThatVanishesHoldsNoOneUp) {
  // Long scripts that the two sides play flat out on the loopback, with a
  // spectator that goes silent as soon as it is let in.
  constexpr int kLong = 300'000;
  host_.write("a.txt", host_script(false, kLong));
  opponent_.write("b.txt", opponent_script(kLong));
  const std::map<std::string, std::string> short_timeout = {{"VARKO_PEER_TIMEOUT", "1"}};
  Side host = start_host(short_timeout);
  const auto port = host.port();
  ASSERT_TRUE(port) << host_.log();
  RawPeers watcher(*port, 1);
  ASSERT_TRUE(watcher.wait_connected(1, 30));
  watcher.hello(0, net::Role::kWatcher);
  for (int k = 0; k < 500 && watcher.welcomed() == 0; ++k) watcher.service(0.02);
  ASSERT_EQ(watcher.welcomed(), 1);
  Side opponent(opponent_, {"--headless", "--join", "127.0.0.1:" + std::to_string(*port), "--script", "b.txt"});
  EXPECT_EQ(opponent.wait(), 0) << opponent_.log();
  EXPECT_EQ(host.wait(), 0) << host_.log();
  expect_same_screens(opponent_);
  EXPECT_NE(host_.log().find("a spectator went silent"), std::string::npos) << host_.log();
}

TEST_F(OnlineDuel, ASpectatorJoiningMidGameSeesTheSameAndBadPacketsChangeNothing) {
  // A slow link to the opponent keeps the game near the pace of the wall
  // clock, so that the spectator comes in while it runs.
  Side host = start_host();
  const auto port = host.port();
  ASSERT_TRUE(port) << host_.log();
  UdpRelay relay(*port, RelayFaults{30, 10, 0, 0});
  Side opponent(opponent_, {"--headless", "--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"});
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  send_rogue_packets(*port);
  SideFolder watcher_folder;
  std::vector<std::pair<int, std::string>> shots(kShots.begin(), kShots.end());
  watcher_folder.write("c.txt", timed_script(shots, kEnd));
  Side watcher(watcher_folder, {"--headless", "--watch", "127.0.0.1:" + std::to_string(*port), "--script", "c.txt"});
  EXPECT_EQ(watcher.wait(), 0) << watcher_folder.log();
  EXPECT_EQ(opponent.wait(), 0) << opponent_.log();
  EXPECT_EQ(host.wait(), 0) << host_.log();
  EXPECT_NE(host_.log().find("dropped"), std::string::npos) << host_.log();
  expect_same_screens(opponent_);
  expect_same_screens(watcher_folder);
  expect_pilot_two_won();
  EXPECT_FALSE(testing::fs::exists(watcher_folder / "VARKO.HI"));
}

TEST_F(OnlineDuel, AnOpponentJoinsWhileTheHostSitsInItsMenu) {
  // The host keeps the wall's pace as a window does and plays at once: its
  // title, then its menu. The opponent comes in some seconds later, replays
  // what it missed, and flies pilot 2 in the duel the host then picks.
  // Once straight; once through a slow lossy link to an opponent that keeps
  // the wall's pace too, after the host has pressed thousands of keys
  // alone (Q, which the menu ignores): far more than a word carries.
  const struct {
    const char* what;
    int history_keys;
    std::optional<RelayFaults> link;
  } cases[] = {{"straight", 0, std::nullopt}, {"long history, bad link", 4000, RelayFaults{60, 15, 0.10, 0.02}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::SideFolder host_folder, opponent_folder;
    const std::vector<std::pair<int, std::string>> shots = {
        {4500, "shot menu.png"}, {7200, "shot chosen.png"}, {11000, "shot turn.png"}, {13500, "shot fight.png"}};
    std::vector<std::pair<int, std::string>> h = {
        {0, "seed 43200"}, {1500, "tap enter"}, {6500, "tap down"}, {6800, "tap enter"}, {9300, "tap enter"}};
    for (int k = 0; k < c.history_keys; ++k) h.push_back({1700 + k / 2, k % 2 ? "release q" : "press q"});
    std::vector<std::pair<int, std::string>> o = {{9500, "press left"}, {9986, "release left"},
                                                  {9986, "press up"},   {10886, "release up"},
                                                  {11086, "press end"}, {13400, "release end"}};
    for (auto* commands : {&h, &o}) {
      commands->insert(commands->end(), shots.begin(), shots.end());
      std::stable_sort(commands->begin(), commands->end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    host_folder.write("a.txt", timed_script(h, 14000));
    opponent_folder.write("b.txt", timed_script(o, 14000));
    Side host(host_folder, {"--headless", "--realtime", "--host", "127.0.0.1:0", "--script", "a.txt"});
    const auto port = host.port();
    ASSERT_TRUE(port) << host_folder.log();
    std::optional<UdpRelay> relay;
    if (c.link) relay.emplace(*port, *c.link, 21);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    std::vector<std::string> joining = {
        "--headless", "--join", "127.0.0.1:" + std::to_string(relay ? relay->port() : *port), "--script", "b.txt"};
    if (c.link) joining.push_back("--realtime");
    Side opponent(opponent_folder, joining);
    EXPECT_EQ(opponent.wait(), 0) << opponent_folder.log();
    EXPECT_EQ(host.wait(), 0) << host_folder.log();
    for (const auto& [time, command] : shots) {
      const std::string name = command.substr(5);
      const auto mine = pixels_of(host_folder / name);
      ASSERT_EQ(mine.size(), 320u * 200u) << name << "\n" << host_folder.log();
      EXPECT_TRUE(mine == pixels_of(opponent_folder / name)) << name << " differs at " << time << " ms";
    }
    // Pilot 2 has turned: the opponent's keys reached the host's game.
    EXPECT_FALSE(pixels_of(host_folder / "chosen.png") == pixels_of(host_folder / "turn.png"));
    EXPECT_EQ(host_folder.log().find("bad packets"), std::string::npos) << host_folder.log();
    EXPECT_EQ(opponent_folder.log().find("bad packets"), std::string::npos) << opponent_folder.log();
  }
}

TEST_F(OnlineDuel, NoOneTakesTheSeatOnceTheHostFliesATwoPilotBattleAlone) {
  host_.write(
      "a.txt",
      timed_script(
          {{0, "seed 43200"}, {1000, "tap enter"}, {1500, "tap down"}, {1800, "tap enter"}, {2300, "tap enter"}},
          12000));
  Side host(host_, {"--headless", "--realtime", "--host", "127.0.0.1:0", "--script", "a.txt"});
  const auto port = host.port();
  ASSERT_TRUE(port) << host_.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  opponent_.write("b.txt", timed_script({}, 3000));
  Side opponent(opponent_, {"--headless", "--join", "127.0.0.1:" + std::to_string(*port), "--script", "b.txt"});
  EXPECT_EQ(opponent.wait(), 1) << opponent_.log();
  EXPECT_NE(opponent_.log().find("begun a battle of two pilots"), std::string::npos) << opponent_.log();
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0) << host_.log();
}

// Waits until `text` shows in the side's log, for at most `seconds`.
bool log_says(const SideFolder& side, const std::string& text, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (side.log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// How the first opponent goes, mid-battle.
enum class Going { kVanishes, kQuits, kGoesApart };
// Named in ctest's list and in failures.
void PrintTo(Going going, std::ostream* out) {
  *out << (going == Going::kVanishes ? "vanishes" : going == Going::kQuits ? "quits" : "goes apart");
}

class HostAfterItsOpponent : public ::testing::TestWithParam<Going> {};

TEST_P(HostAfterItsOpponent, GoesBackToTheTitleStillHostingAndTheNextOpponentSeesTheSameGame) {
  // The host keeps the wall's pace and plays at once; a spectator watches
  // from the start. The first opponent flies pilot 2 in a duel and goes
  // mid-battle: the host goes back to its title, still hosting; a second
  // opponent joins there, replays everything (the first opponent's keys
  // too) and flies the next duel. Every side's screens are the same at
  // every shot it took.
  const std::vector<std::pair<int, std::string>> shots = {
      {3000, "shot menu.png"},   {6500, "shot start.png"},  {8000, "shot turn.png"},   {14000, "shot title.png"},
      {17000, "shot menu2.png"}, {18600, "shot duel2.png"}, {21500, "shot fight2.png"}};
  constexpr int kLast = 22000;
  // Back at the title its menu starts again on "Head vs CPU".
  std::vector<std::pair<int, std::string>> h = {{0, "seed 43200"},    {1500, "tap enter"}, {2500, "tap down"},
                                                {2800, "tap enter"},  {5300, "tap enter"}, {15000, "tap down"},
                                                {15300, "tap enter"}, {17800, "tap enter"}};
  std::vector<std::pair<int, std::string>> a = {
      {5500, "press left"}, {5986, "release left"}, {5986, "press up"}, {6886, "release up"}, {7086, "press end"}};
  std::vector<std::pair<int, std::string>> b = {{18700, "press right"}, {19100, "release right"},
                                                {19100, "press up"},    {20000, "release up"},
                                                {20100, "press end"},   {21400, "release end"}};
  for (auto* c : {&h, &a, &b}) {
    c->insert(c->end(), shots.begin(), shots.end());
    std::stable_sort(c->begin(), c->end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  }
  SideFolder host_folder, first, second, watcher_folder;
  host_folder.write("a.txt", timed_script(h, kLast));
  first.write("b.txt", timed_script(a, kLast));
  second.write("b.txt", timed_script(b, kLast));
  watcher_folder.write("c.txt", timed_script(shots, kLast));
  const std::map<std::string, std::string> short_timeout = {{"VARKO_PEER_TIMEOUT", "1"}};
  // A pilot 2 that vanishes is waited for only a moment: it never comes back.
  std::map<std::string, std::string> host_environment = short_timeout;
  host_environment["VARKO_REJOIN_WAIT"] = "1";
  Side host(host_folder, {"--headless", "--realtime", "--host", "127.0.0.1:0", "--script", "a.txt"}, host_environment);
  const auto port = host.port();
  ASSERT_TRUE(port) << host_folder.log();
  const std::string address = "127.0.0.1:" + std::to_string(*port);
  Side watcher(watcher_folder, {"--headless", "--watch", address, "--script", "c.txt"});
  std::map<std::string, std::string> first_environment = short_timeout;
  // Its hashes from 9 s on are not its game's: the host finds them apart.
  if (GetParam() == Going::kGoesApart) first_environment["VARKO_FAKE_DESYNC"] = "9";
  // The opponents keep the wall's pace, as windows do: one that runs flat
  // out sits at the edge of what the host has confirmed, which the host
  // reads as being behind, and it hurries too (the return would then fall
  // at a time of play that depends on the machine's speed).
  Side opponent(first, {"--headless", "--realtime", "--join", address, "--script", "b.txt"}, first_environment);
  // Mid-battle, once pilot 2 has turned.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!testing::fs::exists(first / "turn.png") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing::fs::exists(first / "turn.png")) << first.log() << host_folder.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  switch (GetParam()) {
    case Going::kVanishes: opponent.signal(SIGKILL); break;
    case Going::kQuits: opponent.signal(SIGTERM); break;
    case Going::kGoesApart: break;
  }
  if (GetParam() == Going::kGoesApart) {
    // It is sent away and ends, saying why.
    EXPECT_EQ(opponent.wait(60), 1) << first.log();
    EXPECT_NE(first.log().find("went apart"), std::string::npos) << first.log();
  } else {
    opponent.wait(60);
  }
  ASSERT_TRUE(log_says(host_folder, "back to the title, waiting for another opponent", 30)) << host_folder.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Side next(second, {"--headless", "--realtime", "--join", address, "--script", "b.txt"});
  EXPECT_EQ(next.wait(), 0) << second.log();
  EXPECT_EQ(host.wait(), 0) << host_folder.log();
  EXPECT_EQ(watcher.wait(), 0) << watcher_folder.log();

  for (const auto& [time, command] : shots) {
    const std::string name = command.substr(5);
    const auto mine = pixels_of(host_folder / name);
    ASSERT_EQ(mine.size(), 320u * 200u) << name << "\n" << host_folder.log();
    EXPECT_TRUE(mine == pixels_of(watcher_folder / name)) << name << ": the spectator's differs at " << time << " ms";
    EXPECT_TRUE(mine == pixels_of(second / name)) << name << ": the second opponent's differs at " << time << " ms";
    if (time < 9000) {
      EXPECT_TRUE(mine == pixels_of(first / name)) << name << ": the first opponent's differs at " << time << " ms";
    }
  }
  // Each pilot 2 moved its plane: the first before it went, the second in
  // the next duel; and the host was back at its title in between.
  EXPECT_FALSE(pixels_of(host_folder / "start.png") == pixels_of(host_folder / "turn.png"));
  EXPECT_FALSE(pixels_of(host_folder / "duel2.png") == pixels_of(host_folder / "fight2.png"))
      << host_folder.log() << second.log();
  EXPECT_FALSE(pixels_of(host_folder / "title.png") == pixels_of(host_folder / "turn.png"));
  EXPECT_EQ(host_folder.log().find("bad packets"), std::string::npos) << host_folder.log();
  EXPECT_EQ(second.log().find("bad packets"), std::string::npos) << second.log();
}

INSTANTIATE_TEST_SUITE_P(Ways, HostAfterItsOpponent,
                         ::testing::Values(Going::kVanishes, Going::kQuits, Going::kGoesApart),
                         [](const ::testing::TestParamInfo<Going>& info) {
                           return info.param == Going::kVanishes ? std::string("Vanishes")
                                  : info.param == Going::kQuits  ? std::string("Quits")
                                                                 : std::string("GoesApart");
                         });

// How pilot 2 drops out of the battle and comes back.
enum class Dropping { kKilledAndRestarted, kLinkCut };

class APilotWhoDrops : public ::testing::TestWithParam<Dropping> {};

TEST_P(APilotWhoDrops, ComesBackToTheHeldBattleAndEveryScreenIsTheSame) {
  // The host keeps the wall's pace and a spectator watches. Pilot 2 turns
  // and fires, then drops out mid-battle: its program is killed and started
  // again in its folder (the token it was given brings it back, anew: it
  // replays the game so far), or its link is cut for ten seconds and
  // restored (it knocks until it is back in). Meanwhile the host holds the
  // battle and every side says so; then it goes on from there, pilot 2
  // flying again, and every screen of it is the same on every side.
  const std::vector<std::pair<int, std::string>> before = {
      {3000, "shot menu.png"}, {6500, "shot start.png"}, {8000, "shot turn.png"}};
  const std::vector<std::pair<int, std::string>> after = {
      {12000, "shot back.png"}, {15000, "shot flying.png"}, {18000, "shot later.png"}};
  constexpr int kLast = 18500;
  std::vector<std::pair<int, std::string>> h = {
      {0, "seed 43200"}, {1500, "tap enter"}, {2500, "tap down"}, {2800, "tap enter"}, {5300, "tap enter"}};
  std::vector<std::pair<int, std::string>> a = {
      {5500, "press left"}, {5986, "release left"}, {5986, "press up"}, {6886, "release up"}, {7086, "press end"}};
  std::vector<std::pair<int, std::string>> b = {
      {12500, "press right"}, {13000, "release right"}, {13000, "press up"}, {14000, "release up"}};
  std::vector<std::pair<int, std::string>> w;
  for (auto* c : {&h, &a, &w}) c->insert(c->end(), before.begin(), before.end());
  for (auto* c : {&h, &a, &b, &w}) c->insert(c->end(), after.begin(), after.end());
  const bool cut = GetParam() == Dropping::kLinkCut;
  // The same program flies on after a cut: its keys after it are in its script.
  if (cut) a.insert(a.end(), b.begin(), b.end());
  SideFolder host_folder, pilot, watcher_folder;
  host_folder.write("a.txt", timed_script(h, kLast));
  pilot.write("b.txt", timed_script(a, kLast));
  watcher_folder.write("c.txt", timed_script(w, kLast));
  // Short, so that the drop is seen soon; not so short that a pilot whose
  // game is still starting up (it says nothing meanwhile) seems gone.
  const std::map<std::string, std::string> short_timeout = {{"VARKO_PEER_TIMEOUT", "2"}, {"VARKO_NET_STATS", "1"}};
  Side host(host_folder, {"--headless", "--realtime", "--host", "127.0.0.1:0", "--script", "a.txt"}, short_timeout);
  const auto port = host.port();
  ASSERT_TRUE(port) << host_folder.log();
  std::optional<UdpRelay> relay;
  relay.emplace(*port, RelayFaults{10, 5, 0, 0}, 5);
  const std::string direct = "127.0.0.1:" + std::to_string(*port);
  const std::string through = "127.0.0.1:" + std::to_string(relay->port());
  Side watcher(watcher_folder, {"--headless", "--watch", direct, "--script", "c.txt"});
  std::optional<Side> first;
  first.emplace(pilot, std::vector<std::string>{"--headless", "--realtime", "--join", through, "--script", "b.txt"},
                short_timeout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!testing::fs::exists(pilot / "turn.png") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(testing::fs::exists(pilot / "turn.png")) << pilot.log() << host_folder.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  if (cut) {
    relay->cut(true);
  } else {
    first->signal(SIGKILL);
    first->wait(60);
  }
  ASSERT_TRUE(log_says(host_folder, "pilot 2 lost: waiting 60 s for them to come back", 60)) << host_folder.log();
  EXPECT_TRUE(log_says(watcher_folder, "pilot 2 lost: waiting 60 s for them to come back", 30)) << watcher_folder.log();
  if (cut) {
    EXPECT_TRUE(log_says(pilot, "the host is lost: trying to get back in for 60 s", 30)) << pilot.log();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    relay->cut(false);
  } else {
    // Its screenshots of the battle before were taken; the new game of it
    // takes those after. It joins the same host as it did, from a port of
    // its own.
    pilot.write("b.txt", timed_script(b, kLast));
    relay->new_client();
    first.emplace(pilot, std::vector<std::string>{"--headless", "--realtime", "--join", through, "--script", "b.txt"},
                  short_timeout);
  }
  EXPECT_EQ(first->wait(), 0) << pilot.log();
  EXPECT_EQ(host.wait(), 0) << host_folder.log();
  EXPECT_EQ(watcher.wait(), 0) << watcher_folder.log();
  const std::string host_said = host_folder.log();
  EXPECT_NE(host_said.find("pilot 2 is back"), std::string::npos) << host_said;
  EXPECT_EQ(host_said.find("back to the title"), std::string::npos) << host_said;
  for (const auto& shots : {before, after}) {
    for (const auto& [time, command] : shots) {
      const std::string name = command.substr(5);
      const auto mine = pixels_of(host_folder / name);
      ASSERT_EQ(mine.size(), 320u * 200u) << name << "\n" << host_said;
      EXPECT_TRUE(mine == pixels_of(watcher_folder / name)) << name << ": the spectator's differs";
      EXPECT_TRUE(mine == pixels_of(pilot / name)) << name << ": pilot 2's differs\n" << pilot.log();
    }
  }
  // The battle went on, pilot 2 flying: its plane moved between the shots
  // after it came back.
  EXPECT_FALSE(pixels_of(host_folder / "back.png") == pixels_of(host_folder / "flying.png"));
  EXPECT_EQ(host_said.find("bad packets"), std::string::npos) << host_said;
  EXPECT_EQ(pilot.log().find("bad packets"), std::string::npos) << pilot.log();
}

INSTANTIATE_TEST_SUITE_P(Ways, APilotWhoDrops, ::testing::Values(Dropping::kKilledAndRestarted, Dropping::kLinkCut),
                         [](const ::testing::TestParamInfo<Dropping>& info) {
                           return info.param == Dropping::kLinkCut ? std::string("LinkCut")
                                                                   : std::string("KilledAndRestarted");
                         });

TEST_F(OnlineDuel, AnOpponentThatLeavesTheMenuChangesNothingButTheSeat) {
  // Outside a battle of two pilots the opponent's keys never counted: the
  // host stays in its menu, and the seat is free again.
  host_.write(
      "a.txt",
      timed_script({{0, "seed 43200"}, {1500, "tap enter"}, {4000, "shot before.png"}, {7000, "shot after.png"}},
                   60000));
  Side host(host_, {"--headless", "--realtime", "--host", "127.0.0.1:0", "--script", "a.txt"});
  const auto port = host.port();
  ASSERT_TRUE(port) << host_.log();
  opponent_.write("b.txt", timed_script({}, 60000));
  Side opponent(opponent_, {"--headless", "--join", "127.0.0.1:" + std::to_string(*port), "--script", "b.txt"});
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  opponent.signal(SIGTERM);
  EXPECT_EQ(opponent.wait(60), 0) << opponent_.log();
  ASSERT_TRUE(log_says(host_, "the opponent has left the game; waiting for another opponent", 30)) << host_.log();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!testing::fs::exists(host_ / "after.png") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0) << host_.log();
  EXPECT_EQ(host_.log().find("back to the title"), std::string::npos) << host_.log();
  const auto before = pixels_of(host_ / "before.png");
  ASSERT_EQ(before.size(), 320u * 200u);
  EXPECT_TRUE(before == pixels_of(host_ / "after.png")) << "the menu stays as it was";
}

// The figures a side prints at its end with VARKO_NET_STATS=1: its round
// trip in milliseconds.
std::optional<double> final_round_trip(const std::string& log) {
  const auto at = log.find("online stats: round trip ");
  if (at == std::string::npos) return std::nullopt;
  return std::atof(log.c_str() + at + 25);
}

TEST(OnlineEnding, TheHostsModeHoldsForBothAndEachEndIsToldWhoeverGoesFirst) {
  // The host flies in lockstep, the joiner asked for nothing: the joiner
  // flies as the host does and says so. Then, through a link of 20 ms each
  // way: the host quits from its menu (Esc), and the joiner, whose game
  // quits with it, says the host has left; or the joiner's run ends first,
  // and the host still gives the link's round trip in its figures.
  const struct {
    const char* what;
    int host_end, joiner_end;
    bool host_quits;
  } cases[] = {{"the host quits", 20000, 20000, true}, {"the joiner goes first", 6000, 3000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SideFolder host_folder, joiner_folder;
    std::vector<std::pair<int, std::string>> h = {{0, "seed 43200"}, {1500, "tap enter"}};
    if (c.host_quits) h.push_back({3000, "tap esc"});
    host_folder.write("a.txt", timed_script(h, c.host_end));
    joiner_folder.write("b.txt", timed_script({}, c.joiner_end));
    const std::map<std::string, std::string> stats = {{"VARKO_NET_STATS", "1"}};
    Side host(host_folder, {"--headless", "--lockstep", "--host", "127.0.0.1:0", "--script", "a.txt"}, stats);
    const auto port = host.port();
    ASSERT_TRUE(port) << host_folder.log();
    UdpRelay relay(*port, RelayFaults{20, 0, 0, 0});
    Side joiner(joiner_folder,
                {"--headless", "--join", "127.0.0.1:" + std::to_string(relay.port()), "--script", "b.txt"}, stats);
    EXPECT_EQ(joiner.wait(), 0) << joiner_folder.log();
    EXPECT_EQ(host.wait(), 0) << host_folder.log();
    const std::string joiner_said = joiner_folder.log(), host_said = host_folder.log();
    EXPECT_NE(joiner_said.find("the host flies in lockstep (--lockstep); so does this side"), std::string::npos)
        << joiner_said;
    EXPECT_NE(joiner_said.find(", lockstep, "), std::string::npos) << joiner_said;
    if (c.host_quits) {
      EXPECT_NE(joiner_said.find("varko: the host has left the game"), std::string::npos) << joiner_said;
    } else {
      const auto round_trip = final_round_trip(host_said);
      ASSERT_TRUE(round_trip) << host_said;
      EXPECT_GE(*round_trip, 30) << host_said;
    }
  }
}

TEST_F(OnlineDuel, OtherDataFilesAreRefusedOnBothSides) {
  // The opponent's music module differs by one byte.
  const auto module = opponent_ / "DATA/RESOURCE.006";
  std::string bytes = testing::read_all(module);
  ASSERT_FALSE(bytes.empty());
  bytes.back() = static_cast<char>(bytes.back() ^ 1);
  opponent_.write("DATA/RESOURCE.006", bytes);

  Side host = start_host();
  const auto port = host.port();
  ASSERT_TRUE(port) << host_.log();
  Side opponent(opponent_, {"--headless", "--join", "127.0.0.1:" + std::to_string(*port), "--script", "b.txt"});
  EXPECT_EQ(opponent.wait(), 1) << opponent_.log();
  EXPECT_NE(opponent_.log().find("data files differ"), std::string::npos) << opponent_.log();
  // The host keeps waiting for a real opponent; it has said why.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0) << host_.log();
  EXPECT_NE(host_.log().find("refused a player"), std::string::npos) << host_.log();
  EXPECT_FALSE(testing::fs::exists(host_ / "menu.png"));
}

}  // namespace
}  // namespace varko

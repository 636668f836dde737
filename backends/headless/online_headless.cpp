#include "backends/headless/online_headless.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

#include "backends/headless/headless_machine.h"
#include "backends/headless/headless_recording.h"
#include "backends/timeline/online_play.h"
#include "backends/timeline/script_run.h"
#include "backends/timeline/virtual_clock.h"
#include "core/game.h"
#include "platform/platform.h"
#include "platform/quit_signal.h"
#include "shell/start_up.h"

namespace varko {

int run_headless_online(const AppOptions& options, Script script) {
  auto machine = std::make_unique<HeadlessMachine>();
  machine->platform.folders = options.folders;
  VirtualClock& host = machine->clock;
  install_quit_signals();
  AppOptions wanted = options;
  if (!wanted.seed) wanted.seed = script.seed;
  OnlinePlay online(wanted, machine->game, host);
  // Scripts share one timeline from virtual time 0: the host waits for its
  // opponent. One that keeps the wall's pace plays at once, as a window
  // does, and its opponent joins when it comes.
  // (The benchmarks compare the two: VARKO_HOST_WAITS=1 makes one that
  // keeps the wall's pace wait too.)
  const char* waits = std::getenv("VARKO_HOST_WAITS");
  const bool host_waits = !options.realtime || (waits && *waits == '1');
  if (const auto status = online.start(quit_signalled, host_waits)) return *status;
  if (options.forced_every > 0) host.set_forced_rewinds(options.forced_back, options.forced_every);
  HeadlessRecording recording;
  if (!recording.open(options.record, machine->game, host, online.seed())) return online.finish(1, false);

  // The script's keys are this machine's and go through the session; its
  // screenshots and its end stay on this timeline.
  std::deque<TimedEvent> local_keys;
  Script rest;
  for (TimedEvent& event : script.events) {
    if (event.kind == TimedEvent::Kind::kKeyByte) {
      local_keys.push_back(event);
    } else if (event.kind == TimedEvent::Kind::kBackToTitle) {
      // Online the return to the title is the host's alone, on the shared
      // timeline; one machine's script cannot make it.
      continue;
    } else {
      rest.events.push_back(std::move(event));
    }
  }
  bool screenshot_failed = false;
  schedule_script(host, rest, machine->platform.screen, screenshot_failed);
  // Both sides end at the script's end, whatever keys the other side has
  // stamped beyond it.
  host.set_end_time(std::nullopt);
  const double end_time = script.end_time;
  online.set_end_time(end_time);
  // Keeping the wall's pace as the window does: a poll ends no sooner
  // than its time on the wall, and a side left behind (by a stall, or a
  // wait for the other side) goes on from where it is rather than racing
  // through what it owes.
  constexpr double kMostLag = kOnlineMostLag;
  const auto wall = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  double start = wall();
  online.set_before_pass([&](double now, double target) {
    while (!local_keys.empty() && local_keys.front().time <= target) {
      online.local_key(local_keys.front().byte);
      local_keys.pop_front();
    }
    if (!options.realtime) return;
    // One that came in late replays what it missed at full speed, as the
    // window does, until it is level with the other side: a poll ahead of
    // the wall is due at once.
    if (online.session().behind(std::llround(now * 1e9))) {
      start = std::min(start, wall() - target);
      return;
    }
    // One ahead of the other side waits for it.
    start += online.session().wait_to_meet(std::llround(now * 1e9), target - now);
    const double lag = wall() - start - target;
    if (lag > kMostLag) start += lag - kMostLag;
    if (lag < 0) online.session().idle(-lag);
  });

  const int played = run_program(machine->game);
  host.report_forced_rewinds();
  recording.finish(quit_signalled() || host.now() >= end_time);
  const int status = online.finish(played, quit_signalled());
  return screenshot_failed && status == 0 ? 1 : status;
}

}  // namespace varko

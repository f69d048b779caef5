// Texts from an MQTT broker (Debian's mosquitto, started here), measured on
// pseudo-terminals: from a publish to the last byte of its frame on the
// line, less the 50 ms pause (a pty has no time on the line); one retained
// publish reaching 1, 50 and 200 --serve processes, each on its own pty;
// and one --serve's memory and wake-ups while idle. With "faults", for
// each program given (another build's, say, beside this one's): the CPU a
// failed mqtts:// try takes with the broker down and how soon it connects
// once the broker is back; and a fleet of --serve through a broker restart,
// the most that come back within any 250 ms and when the last does.
//   build-test/bench/mqtt_bench [DISPLAYS...]   (default: 1 50 200)
//   build-test/bench/mqtt_bench faults FLEET [PROGRAM...]   (default: this build's)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process_figures.h"
#include "support/mosquitto_broker.h"
#include "support/program.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;
using kalimbor::testing::MosquittoBroker;
using kalimbor::testing::MqttPeer;
using kalimbor::testing::Program;
using kalimbor::testing::Pty;
using namespace kalimbor::bench;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes the directory that every service of a run gets as its XDG_RUNTIME_DIR; main removes it at
// the end. mkdtemp writes the made name over the X's in place, hence the string of its own. Empty
// when it can't be made.
std::string Runtime() {
  std::string pattern = "/tmp/kalimbor-mqtt-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A --serve of its own pty, taking texts from shops/all/display and
// shops/<name>/display and saying its status on shops/<name>/status.
struct Till {
  // The slave path and the status topic in these arguments come from members of the same object,
  // so pty and status have to be declared before serve. On the way out the order turns round, and
  // serve goes before its pty.
  Till(const std::string& runtime, std::uint16_t broker, const std::string& name)
      : status("shops/" + name + "/status"),
        serve(KALIMBOR_PROGRAM,
              {"--serve", "--port", pty.slave_path(), "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker), "--topic",
               "shops/all/display", "--topic", "shops/" + name + "/display", "--status-topic", status},
              {"XDG_RUNTIME_DIR=" + runtime}) {}
  Pty pty;
  std::string status;
  Program serve;
  // All the bytes read off the pty's master so far. MeasureFanOut compares the whole of it with
  // one frame, so a byte too many counts against it as much as a missing one.
  std::string received;
};

// Waits until one status message says both online and open. The match is on the text itself, the
// space after each colon included.
bool Ready(MqttPeer& peer, const std::string& status, std::chrono::milliseconds limit) {
  return peer
      .Await(
          status, [](const std::string& json) { return Has(json, "\"online\": true") && Has(json, "\"open\": true"); },
          limit)
      .has_value();
}

// The CPU time `pid` has taken, all its threads, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Empty when the process is gone, and then counted as no time.
  if (stat.rfind(')') == std::string::npos) return 0;
  // The program's name stands in parentheses and may itself hold spaces or a ')', so the fields
  // are counted from the last one. Two characters on begins field 3; fields 14 and 15 are the user
  // and system time in clock ticks. With 100 ticks a second, 150 and 50 make 2.0 s.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stoll(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Counts places that don't overlap, as each search starts past the last find. The part must not be
// empty, or the search would stay where it is.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Looks every 20 ms until the condition holds or the limit has passed.
bool Await(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const Clock::time_point give_up = Clock::now() + limit;
  while (Clock::now() < give_up) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, so that what came true during the last sleep still counts. It also means that
  // the condition is asked at least once, even with a limit of zero.
  return condition();
}

// mqtts:// with the broker down for 12 s, then back.
void MeasureTlsDown(MosquittoBroker& broker, const std::string& program, const std::string& runtime) {
  // Killed before the service starts, so that its first try fails already and no earlier
  // connection shows in its log.
  broker.Kill();
  Pty pty;
  Program serve(
      program,
      {"--serve", "--port", pty.slave_path(), "--mqtt", "mqtts://127.0.0.1:" + std::to_string(broker.Tls()),
       "--mqtt-cafile", broker.File("ca.pem"), "--topic", "shops/all/display", "--status-topic", "shops/tls/status"},
      {"XDG_RUNTIME_DIR=" + runtime});
  // Keeps most of the program's own start out of the CPU time taken for the tries.
  std::this_thread::sleep_for(300ms);
  const double before = CpuSeconds(serve.Pid());
  std::this_thread::sleep_for(12s);
  const double spent = CpuSeconds(serve.Pid()) - before;
  const std::size_t tries = Count(serve.Errors(), "trying again in");
  broker.Start();
  const Clock::time_point back = Clock::now();
  // The service has not seen this broker up before, so the first such line in its log is the one
  // that counts.
  const bool connected = Await([&] { return Count(serve.Errors(), ": connected") > 0; }, 60s);
  const double after = std::chrono::duration<double>(Clock::now() - back).count();
  // With no failed try logged, the whole CPU time is printed in place of a division by zero.
  // Otherwise 0.6 s over 4 tries gives 0.150 s a try.
  std::printf("  mqtts:// broker down 12 s: %.2f s CPU, %zu failed tries logged (%.3f s CPU a try; target <= 0.1)\n",
              spent, tries, tries == 0 ? spent : spent / static_cast<double>(tries));
  if (connected) {
    std::printf("  connected %.1f s after the broker was back (target: within the longest wait, 6 s)\n", after);
  } else {
    std::printf("  not connected 60 s after the broker was back\n");
  }
  serve.Stop(SIGTERM);
}

// A fleet through a broker restart: the broker killed, started again at once.
void MeasureRestart(MosquittoBroker& broker, const std::string& program, const std::string& runtime, int fleet) {
  // Optional, so that it can be dropped before the broker is killed and made anew after.
  std::optional<MqttPeer> peer(broker.Plain());
  peer->Subscribe("fleet/+/status");
  struct Member {
    Pty pty;
    // Started only once the member exists, as its arguments need the pty's path.
    std::optional<Program> serve;
  };
  std::vector<std::unique_ptr<Member>> members;
  for (int i = 0; i < fleet; ++i) {
    auto member = std::make_unique<Member>();
    member->serve.emplace(
        program,
        std::vector<std::string>{"--serve", "--port", member->pty.slave_path(), "--mqtt",
                                 "mqtt://127.0.0.1:" + std::to_string(broker.Plain()), "--topic", "fleet/all/display",
                                 "--status-topic", "fleet/" + std::to_string(i) + "/status"},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime});
    members.push_back(std::move(member));
  }
  // When each service was first seen online, by its status topic. emplace keeps the first time, so
  // a status said again does not move it. Each service has a topic of its own, so the size of the
  // map is the number of services online. The peer is an argument because another one takes its
  // place after the restart.
  const auto all_online = [&](MqttPeer& on) {
    std::map<std::string, Clock::time_point> first;
    for (const MqttPeer::Message& message : on.Messages()) {
      if (Has(message.payload, "\"online\": true")) first.emplace(message.topic, message.at);
    }
    return first;
  };
  if (!Await([&] { return all_online(*peer).size() == members.size(); }, 60s)) {
    std::printf("  %d services: not all came up\n", fleet);
    return;
  }
  peer.reset();
  broker.Kill();
  // Gives each service time to notice the loss before the broker is back. The outcome is not
  // looked at: after 20 s the restart goes on all the same.
  Await(
      [&] {
        return std::all_of(members.begin(), members.end(),
                           [](const auto& member) { return Has(member->serve->Errors(), "trying again in"); });
      },
      20s);
  broker.Start();
  const Clock::time_point back = Clock::now();
  peer.emplace(broker.Plain());
  peer->Subscribe("fleet/+/status");
  // Services still missing after 30 s are not an error here; they show as a lower count in the
  // line printed.
  Await([&] { return all_online(*peer).size() == members.size(); }, 30s);
  std::vector<Clock::time_point> times;
  for (const auto& [topic, at] : all_online(*peer)) times.push_back(at);
  std::sort(times.begin(), times.end());
  std::size_t most = 0;
  // A window slid over the sorted times: for each last, first moves up until both lie within 250
  // ms, a gap of exactly 250 included. With 0, 100, 240 and 400 ms the first three fit together;
  // at 400 first moves on to 240, which leaves two, so the most is 3.
  for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
    while (times[last] - times[first] > 250ms) ++first;
    most = std::max(most, last - first + 1);
  }
  const double last = times.empty() ? 0 : std::chrono::duration<double>(times.back() - back).count();
  std::printf(
      "  %d services through a broker restart: %zu back; at most %zu within any 250 ms (target <= %d), the last "
      "%.1f s after the broker (target <= 7 s)\n",
      fleet, times.size(), most, fleet / 4, last);
  for (const auto& member : members) member->serve->Stop(SIGTERM, 2s);
}

void MeasureOne(MosquittoBroker& broker, MqttPeer& peer, const std::string& runtime) {
  Till till(runtime, broker.Plain(), "ba-1");
  if (!peer.Subscribe(till.status) || !Ready(peer, till.status, 20s)) {
    std::printf("the till did not come up: %s\n", till.serve.Errors().c_str());
    return;
  }
  // Lets the start settle, so that its wake-ups are not counted as idle ones.
  std::this_thread::sleep_for(300ms);
  const std::string idle_rss = Status(till.serve.Pid(), "VmRSS");
  const long before = Switches(till.serve.Pid());
  // Longer than the keep-alive's 30 s, so that an exchange falls within it.
  std::this_thread::sleep_for(35s);
  const long wakeups = Switches(till.serve.Pid()) - before;
  std::printf(
      "--serve --mqtt idle: RSS %s (target <= 14 MiB), %ld wake-ups in 35 s (the keep-alive's: one "
      "exchange in 30 s), %zu descriptors\n",
      idle_rss.c_str(), wakeups, Descriptors(till.serve.Pid()));

  std::vector<double> took;
  for (int i = 0; i < 50; ++i) {
    std::optional<Clock::time_point> end;
    // Set to read before the publish, so that the frame's end is stamped as it comes. The thread
    // alone writes end, and it is read only after the join, so no lock is needed.
    std::thread reader([&] { end = FrameEnd(till.pty, 5s); });
    const Clock::time_point sent = Clock::now();
    peer.Publish("shops/ba-1/display", "Text " + std::to_string(i));
    reader.join();
    // A frame that does not come within 5 s ends the series; the figures are then those of the
    // publishes before it, and their number is printed.
    if (!end) break;
    took.push_back(std::chrono::duration<double, std::milli>(*end - sent).count() - 50.0);
    // Past the holder's spacing, so that the next one is not held back.
    std::this_thread::sleep_for(600ms);
  }
  const Spread spread = Of(took);
  std::printf(
      "publish to frame, less the pause: median %.2f ms, slowest %.2f ms (%zu publishes; target: median "
      "<= 5 ms)\n",
      spread.median, spread.most, took.size());
  till.serve.Stop(SIGTERM);
}

void MeasureFanOut(MosquittoBroker& broker, MqttPeer& peer, const std::string& runtime, int displays) {
  std::vector<std::unique_ptr<Till>> tills;
  for (int i = 0; i < displays; ++i) {
    // The number of displays is part of the name, so that till-50-3 and till-200-3 have different
    // status topics and a status from one size is not taken for the next one's.
    tills.push_back(
        std::make_unique<Till>(runtime, broker.Plain(), "till-" + std::to_string(displays) + "-" + std::to_string(i)));
    peer.Subscribe(tills.back()->status);
  }
  // All must be up before the publish, or the time would include their start. The limit is for
  // each in turn; one that fails ends this size only.
  for (const auto& till : tills) {
    if (!Ready(peer, till->status, 60s)) {
      std::printf("%d displays: one did not come up: %s\n", displays, till->serve.Errors().c_str());
      return;
    }
  }
  const std::string text = "Pre " + std::to_string(displays);
  // The zero byte is made by count, since a literal "\0" would end as an empty string. For 50
  // displays the frame is 1 + 6 + 1 = 8 bytes.
  const std::string frame = std::string(1, '\0') + text + "\xFF";
  const Clock::time_point sent = Clock::now();
  peer.Publish("shops/all/display", text, true);
  std::size_t complete = 0;
  Clock::time_point last = sent;
  // Read for a while past the last frame, to see one that comes twice.
  const Clock::time_point give_up = sent + 30s;
  std::optional<Clock::time_point> all_in;
  std::vector<pollfd> ready(tills.size());
  while (Clock::now() < give_up && (!all_in || Clock::now() < *all_in + 1s)) {
    // Filled in the order of tills, so that ready[i] and tills[i] belong together below. The 20 ms
    // limit on poll brings the loop back to its end conditions when nothing comes.
    for (std::size_t i = 0; i < tills.size(); ++i) ready[i] = {tills[i]->pty.master(), POLLIN, 0};
    if (::poll(ready.data(), ready.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < tills.size(); ++i) {
      if ((ready[i].revents & POLLIN) == 0) continue;
      std::array<char, 512> chunk{};
      const ssize_t got = ::read(tills[i]->pty.master(), chunk.data(), chunk.size());
      if (got <= 0) continue;
      // A frame may come in pieces, so a till is complete at the read that makes its bytes equal
      // to the frame, and only that step from unequal to equal is counted.
      const bool was = tills[i]->received == frame;
      tills[i]->received.append(chunk.data(), static_cast<std::size_t>(got));
      if (!was && tills[i]->received == frame) {
        ++complete;
        last = Clock::now();
        if (complete == tills.size()) all_in = last;
      }
    }
  }
  // Counted afresh, because complete does not go down when more bytes follow a whole frame; this
  // tells what each till holds at the end.
  std::size_t intact = 0;
  for (const auto& till : tills) intact += till->received == frame ? 1U : 0U;
  std::printf(
      "%3d displays: the last frame %.0f ms after the publish; %zu of %d with the frame intact and once "
      "(target: 200 within 1 s)\n",
      displays, std::chrono::duration<double, std::milli>(last - sent).count(), intact, displays);
  // The retained text goes too, as the broker would hand it to the next size's services as soon as
  // they subscribe to shops/all/display.
  for (const auto& till : tills) till->serve.Stop(SIGTERM);
  peer.Publish("shops/all/display", "", true);  // the retained text removed again
}

}  // namespace

int main(int argc, char** argv) {
  // Without a FLEET, the word is taken for a count further down and ends at that usage message.
  if (argc >= 3 && std::string_view(argv[1]) == "faults") {
    const std::string_view word = argv[2];
    int fleet = 0;
    if (std::from_chars(word.data(), word.data() + word.size(), fleet).ec != std::errc{} || fleet <= 0) {
      std::fprintf(stderr, "usage: mqtt_bench faults FLEET [PROGRAM...]\n");
      return 2;
    }
    std::vector<std::string> programs(argv + 3, argv + argc);
    if (programs.empty()) programs.emplace_back(KALIMBOR_PROGRAM);
    MosquittoBroker broker;
    const std::string runtime = Runtime();
    for (const std::string& program : programs) {
      std::printf("%s:\n", program.c_str());
      // Leaves the broker running again, which MeasureRestart needs for its first peer.
      MeasureTlsDown(broker, program, runtime);
      MeasureRestart(broker, program, runtime, fleet);
    }
    std::filesystem::remove_all(runtime);
    return 0;
  }
  // All counts are read before the broker is started, so that a bad one ends the run at once.
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    int count = 0;
    if (std::from_chars(word.data(), word.data() + word.size(), count).ec != std::errc{} || count <= 0) {
      std::fprintf(stderr, "usage: mqtt_bench [DISPLAYS...]\n");
      return 2;
    }
    counts.push_back(count);
  }
  if (counts.empty()) counts = {1, 50, 200};
  MosquittoBroker broker;
  MqttPeer peer(broker.Plain());
  const std::string runtime = Runtime();
  MeasureOne(broker, peer, runtime);
  for (const int displays : counts) MeasureFanOut(broker, peer, runtime, displays);
  std::filesystem::remove_all(runtime);
  return 0;
}

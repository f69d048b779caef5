// The MQTT client on Debian's libmosquitto: its own network thread runs
// libmosquitto's loop (connecting, and connecting again after a random
// wait of at most 6 s, mqtt/backoff.h) and hands what comes in to the
// owner's thread through a wake of its loop. Built only into the client's
// module.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/event_loop.h"
#include "base/wake.h"
#include "mqtt/backoff.h"
#include "mqtt/client.h"

struct mosquitto;

namespace kalimbor::mqtt::mosquitto {

// mqtts://user@host:8883, as log lines name the broker.
std::string BrokerName(const Broker& broker);

class Client final : public mqtt::Client {
 public:
  // The owner's thread, which runs `loop`. See mqtt::Start.
  static std::unique_ptr<mqtt::Client> Start(base::EventLoop& loop, const Settings& settings, const Status& status,
                                             Owner& owner, std::string& failure);
  ~Client() override;

  void SetStatus(const Status& status) override;

 private:
  Client(base::EventLoop& loop, const Settings& settings, Owner& owner);
  // The owner's thread: the client made ready to connect; a problem, or "".
  std::string Prepare(const std::optional<std::string>& password);

  // The network thread.
  void Run();
  // One connection, from its connect to its end: why it ended, or nullopt
  // once told to stop.
  std::optional<std::string> Connection();
  // Until the TCP connection is made: why it was not, "" once told to
  // stop, or nullopt once made.
  std::optional<std::string> AwaitTcp(int fd, int connect_errno);
  // The last status and the disconnect, within a bound, once told to stop.
  void Farewell(int rc);
  [[nodiscard]] bool Stopping();
  void SetWill(const std::string& offline_json);
  void OnConnect(int rc);
  void OnMessage(const char* topic, const void* payload, int length, bool retained);
  [[nodiscard]] std::string Describe(int rc, int error) const;
  [[nodiscard]] int TopicIndex(const char* topic) const;
  void Queue(const std::string& line, int priority);

  // The owner's thread.
  void OnWake();
  void PublishStatusSoon();
  // Any thread: the status to the status topic, retained.
  void Publish(const std::string& json);

  base::EventLoop& loop_;
  const Settings settings_;
  Owner& owner_;
  const std::string name_;
  struct ::mosquitto* mosq_ = nullptr;
  base::Wake wake_;
  std::unique_ptr<base::EventLoop::Watch> watch_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The owner's thread.
  Status status_;
  std::unique_ptr<base::EventLoop::Watch> status_timer_;
  std::optional<base::EventLoop::Clock::time_point> last_publish_;
  std::string published_json_;

  std::atomic<bool> connected_ = false;
  // The offline status published at the end, until the broker has it.
  std::atomic<int> farewell_mid_ = 0;
  std::atomic<bool> farewell_acked_ = false;
  // The network thread.
  std::string last_error_;      // libmosquitto's last error line
  std::string refused_;         // the broker's no at the last connect
  bool was_connected_ = false;  // this connection got the broker's yes
  int disconnect_rc_ = 0;       // why libmosquitto says it ended
  Backoff backoff_{SystemRandom()};
  base::Wake stop_wake_;  // set once stopping_ is

  // Which text wins: of those a connect brings (retained), the newest by
  // its time, else the one of the latest --topic; anything that comes
  // later wins over them. The network thread, under mu_.
  struct Rank {
    std::optional<std::int64_t> at_ms;
    int generation = 0;
    int topic = 0;
  };
  [[nodiscard]] static bool Beats(const Rank& next, const std::optional<Rank>& current);
  int generation_ = 0;  // connects so far
  std::optional<Rank> current_;
  int held_generation_ = 0;  // the connect whose texts were last held
  std::optional<base::EventLoop::Clock::time_point> hold_until_;
  std::unique_ptr<base::EventLoop::Watch> hold_timer_;  // the owner's thread

  std::mutex mu_;
  std::condition_variable wait_;
  bool stopping_ = false;
  std::string status_json_;   // what a connect publishes
  std::string offline_json_;  // the will of the next connect
  std::vector<std::pair<std::string, int>> log_;
  std::optional<std::string> latest_;           // the text to show next
  std::optional<std::string> refusal_;          // a message that could be no text
  std::map<std::string, std::string> last_on_;  // each topic's last text
  bool showing_ = false;

  std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace kalimbor::mqtt::mosquitto

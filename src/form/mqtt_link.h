// The window's link to an MQTT broker: texts from its topics go the way of
// the texts handed in on the socket, the latest that came while the port
// was closed once it opens, and the display's status goes back.
// User-interface thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/event_loop.h"
#include "mqtt/client.h"
#include "mqtt/settings.h"
#include "mqtt/status.h"
#include "serial/comport.h"

namespace kalimbor::form {

class TForm1;

class MqttLink final : public mqtt::Owner {
 public:
  // `form` has its port component; it outlives the link.
  explicit MqttLink(TForm1& form);
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;
  // Offline at the broker, then off the port.
  ~MqttLink() override;

  // Loads the client and connects in the background on `loop`; what keeps
  // it from starting, or nullopt.
  std::optional<std::string> Start(base::EventLoop& loop, const mqtt::Settings& settings);

  // What the display shows now, or the last failure.
  void Sent(const std::string& shown);
  void Failed(const std::string& message);
  [[nodiscard]] const mqtt::Status& Status() const { return status_; }

  // mqtt::Owner
  void Show(const std::string& text, Done done) override;
  void Refused(const std::string& why) override;
  void Log(const std::string& line, int priority) override;

 private:
  void Report();
  void SendWaiting();

  TForm1& form_;
  serial::TComLink link_;
  bool registered_ = true;
  mqtt::Status status_;
  std::optional<std::string> waiting_;
  std::unique_ptr<mqtt::Client> client_;  // last: gone first
};

}  // namespace kalimbor::form

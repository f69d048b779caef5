// A holder's link to an MQTT broker: texts published to its topics come in
// to be shown, and the display's status goes out, retained, with a last
// will that says it is offline. The client itself lives in a module of its
// own (libmosquitto and the TLS libraries are mapped only with --mqtt);
// this is how the holder sees it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/event_loop.h"
#include "mqtt/settings.h"
#include "mqtt/status.h"

namespace kalimbor::mqtt {

// The holder, as the client needs it. Every call comes on the thread of
// the event loop the client was started on.
class Owner {
 public:
  Owner() = default;
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  virtual ~Owner() = default;

  // A text from the broker: send it, then call `done` once, with the
  // failure or nullopt. One at a time; the latest that came meanwhile is
  // the next.
  using Done = std::function<void(const std::optional<std::string>& failure)>;
  virtual void Show(const std::string& text, Done done) = 0;
  // A message that cannot be a text (larger than any text): the status
  // says why.
  virtual void Refused(const std::string& why) = 0;
  // One line of what happens between the client and the broker; priority
  // as syslog counts it.
  virtual void Log(const std::string& line, int priority) = 0;
};

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Publishes the status offline, then disconnects and ends its thread.
  virtual ~Client() = default;

  // The owner's thread. The status now: published at once while connected,
  // and at every connect; the last will is it, offline.
  virtual void SetStatus(const Status& status) = 0;
};

// Loads the client's module and connects (in the background, tried again
// after a random wait of at most a few seconds while the broker cannot be
// reached, mqtt/backoff.h). `status` is the status now: the last will of
// the very first connect already says it, offline. On the loop's thread.
// nullptr, with `failure`, when the module cannot be had or the settings
// cannot be used (a password file that cannot be read).
std::unique_ptr<Client> Start(base::EventLoop& loop, const Settings& settings, const Status& status, Owner& owner,
                              std::string& failure);

}  // namespace kalimbor::mqtt

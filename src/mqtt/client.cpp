/*
 * Looks up the MQTT module's entry point by name and lets it make the client, which the caller
 * then owns.
 */
#include "mqtt/client.h"

#include "base/module.h"

namespace kalimbor::mqtt {

namespace {

using StartEntry = Client* (*)(base::EventLoop* loop, const Settings* settings, const Status* status, Owner* owner,
                               std::string* failure);

}  // namespace

std::unique_ptr<Client> Start(base::EventLoop& loop, const Settings& settings, const Status& status, Owner& owner,
                              std::string& failure) {
  // The cast checks nothing: StartEntry must match the module's function exactly, parameter by
  // parameter.
  const auto start = reinterpret_cast<StartEntry>(base::ModuleEntry("kalimbor-mqtt.so", "KalimborMqttStart", failure));
  if (start == nullptr) return nullptr;
  return std::unique_ptr<Client>(start(&loop, &settings, &status, &owner, &failure));
}

}  // namespace kalimbor::mqtt

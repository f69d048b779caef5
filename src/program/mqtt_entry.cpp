// The MQTT client as a module of its own: libmosquitto and its TLS
// libraries are mapped only when --mqtt names a broker.
#include <memory>
#include <string>

#include "mqtt/mosquitto/mosquitto_client.h"

// The module's one entry, found by name. The owner's thread, which runs
// `loop`. The client, owned by the caller, or nullptr with `failure` set.
extern "C" __attribute__((visibility("default"))) kalimbor::mqtt::Client* KalimborMqttStart(
    kalimbor::base::EventLoop* loop, const kalimbor::mqtt::Settings* settings, const kalimbor::mqtt::Status* status,
    kalimbor::mqtt::Owner* owner, std::string* failure) {
  try {
    return kalimbor::mqtt::mosquitto::Client::Start(*loop, *settings, *status, *owner, *failure).release();
  } catch (const std::exception& e) {
    *failure = e.what();
  } catch (...) {
    *failure = "the MQTT client could not start";
  }
  return nullptr;
}

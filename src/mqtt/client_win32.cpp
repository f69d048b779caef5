// No MQTT client on Windows: Debian has no libmosquitto for MinGW. The
// command line refuses --mqtt there before anything starts, so this is
// never reached from it; a caller that comes here all the same is told.
#include "mqtt/client.h"

namespace kalimbor::mqtt {

std::unique_ptr<Client> Start(base::EventLoop& /*loop*/, const Settings& /*settings*/, const Status& /*status*/,
                              Owner& /*owner*/, std::string& failure) {
  failure = "MQTT is not available on Windows";
  return nullptr;
}

}  // namespace kalimbor::mqtt

// The network backend of the comm layer: serial ports that a server on the
// network offers, named rfc2217://HOST:PORT (telnet with the COM-PORT
// option: settings, lines and purges travel to the server) or
// socket://HOST:PORT (raw TCP: the bytes only, the server's own settings
// hold, no modem lines). A server that serves one client at a time and
// turns another away is this backend's exclusive use. Any thread.
#pragma once

#include <memory>
#include <string_view>

#include "comm/comm.h"
#include "comm/net/connection.h"

namespace kalimbor::comm::net {

class NetComm final : public Comm {
 public:
  explicit NetComm(Limits limits = {});

  // Whether a port name is this backend's, well formed or not: a broken
  // one fails at open with EINVAL.
  static bool Claims(std::string_view name);

  // The line exists only once the server has agreed.
  Result<std::unique_ptr<Line>> Open(std::string_view name) override;
  // On the network, its open on a worker, no device file to watch.
  [[nodiscard]] PortFacts FactsOf(std::string_view name) const override;
  // A server cannot be looked at without connecting to it: a well-formed
  // name counts as there.
  [[nodiscard]] std::string PresentDevice(std::string_view name) const override;

 private:
  const Limits limits_;
};

}  // namespace kalimbor::comm::net

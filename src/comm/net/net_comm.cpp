/*
 * Turns a port name into a working serial line over TCP. Opening parses the name, connects a
 * socket, lets a Connection settle with the server, and only then wraps it in a line object. That
 * object keeps no state but the shared connection and forwards each call to it, so locking and
 * protocol differences stay there. The name queries only parse text and never touch the network.
 */
#include "comm/net/net_comm.h"

#include <utility>

#include "comm/errors.h"
#include "comm/net/socket_calls.h"
#include "comm/net_name.h"

namespace kalimbor::comm::net {

namespace {

// The line owns its connection, which its wait stops share: a stop may
// outlive the line, and ends nothing more once it has gone.
class NetLine final : public Line {
 public:
  explicit NetLine(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  // Dropping the pointer would not be enough: a wait stop still held elsewhere keeps the
  // Connection alive, so its end is asked for here. No other call on the line may still be
  // running, and the wait for the server's close can make this block.
  ~NetLine() override { connection_->Close(); }
  NetLine(const NetLine&) = delete;
  NetLine& operator=(const NetLine&) = delete;

  Status Configure(const LineSettings& settings) override { return connection_->Configure(settings); }
  Status SetRts(bool on) override { return connection_->SetRts(on); }
  Status SetDtr(bool on) override { return connection_->SetDtr(on); }
  Status Purge(Queues queues) override { return connection_->Purge(queues); }
  Status EndTransfers() override { return connection_->EndTransfers(); }
  Result<std::size_t> Write(std::span<const std::byte> bytes, Deadline deadline) override {
    return connection_->Write(bytes, deadline);
  }
  Result<ModemLines> ReadModemLines() override { return connection_->ModemStatus(); }
  Result<LineErrors> TakeErrors() override { return connection_->Errors(); }
  Status SetEventMask(Events mask) override { return connection_->SetMask(mask); }
  Result<std::shared_ptr<WaitStop>> MakeWaitStop() override { return connection_->MakeStop(); }
  WaitResult WaitEvents(WaitStop& stop) override { return connection_->Wait(stop); }

 private:
  const std::shared_ptr<Connection> connection_;
};

}  // namespace

NetComm::NetComm(Limits limits) : limits_(limits) {}

bool NetComm::Claims(std::string_view name) { return HasNetScheme(name); }

PortFacts NetComm::FactsOf(std::string_view name) const {
  PortFacts facts{.place = PortPlace::kNetwork, .open_may_block = true};
  // A malformed name still counts as a network port that may block; only its protocol stays unset.
  if (const std::optional<NetName> parsed = ParseNetName(name)) {
    facts.protocol = parsed->protocol == NetProtocol::kRfc2217 ? "RFC 2217" : "TCP";
  }
  return facts;
}

std::string NetComm::PresentDevice(std::string_view name) const {
  return ParseNetName(name) ? std::string(name) : std::string();
}

Result<std::unique_ptr<Line>> NetComm::Open(std::string_view name) {
  const std::optional<NetName> parsed = ParseNetName(name);
  if (!parsed) return {nullptr, CodeOf(Error::kInvalid)};
  // Into locals first: the line exists only once the server has agreed.
  Result<std::unique_ptr<Socket>> socket = Socket::Connect(parsed->host, parsed->port, Clock::now() + limits_.connect);
  if (!socket.ok()) return {nullptr, socket.error};
  auto connection = std::make_shared<Connection>(std::move(socket.value), parsed->protocol, limits_);
  if (const Status opened = connection->Open(); !opened.ok()) {
    // No line exists yet whose destructor would call Close(), so the connection is ended here,
    // without the orderly wait.
    connection->Shut();
    return {nullptr, opened.error};
  }
  return {std::make_unique<NetLine>(std::move(connection)), 0};
}

}  // namespace kalimbor::comm::net

// Debian's mosquitto broker, started by a test on 127.0.0.1 with a
// configuration of the test's own (persistence off, running as the test's
// user), ended by its PID; and a peer on it, as a head office's publisher
// or a monitor's subscriber would be, on libmosquitto's own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

namespace kalimbor::testing {

class MosquittoBroker {
 public:
  // The user the password listener knows, and its password.
  static constexpr const char* kUser = "till-2";
  static constexpr const char* kPassword = "correct horse";

  // Makes the certificates (openssl) and the password file
  // (mosquitto_passwd) in a directory of its own, then starts the broker.
  // Throws std::runtime_error when it does not listen within a few seconds.
  MosquittoBroker();
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Anonymous, plain.
  [[nodiscard]] std::uint16_t Plain() const { return plain_; }
  // kUser with kPassword only, plain.
  [[nodiscard]] std::uint16_t WithPassword() const { return password_; }
  // TLS with a certificate for 127.0.0.1 from Ca().
  [[nodiscard]] std::uint16_t Tls() const { return tls_; }
  // TLS with a certificate from Ca() for another host name.
  [[nodiscard]] std::uint16_t TlsOtherHost() const { return other_host_; }
  // TLS that asks for a client certificate from Ca().
  [[nodiscard]] std::uint16_t TlsClientCertificate() const { return client_cert_; }

  // The directory's files: "ca.pem", "stranger.pem" (a CA that signed
  // nothing here), "client.pem", "client.key".
  [[nodiscard]] std::string File(const std::string& name) const { return dir_ + "/" + name; }
  // A file of the directory holding `text`.
  std::string WriteFile(const std::string& name, const std::string& text) const;

  // SIGKILL, and waits for the end: the network is gone for its clients.
  void Kill();
  // SIGSTOP or SIGCONT: a broker that stops answering, and again.
  void Freeze(bool frozen);
  // Starts it again on the same ports (retained messages gone: no
  // persistence).
  void Start();
  [[nodiscard]] pid_t Pid() const { return pid_; }
  // What the broker logged.
  [[nodiscard]] std::string Log() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::uint16_t plain_ = 0;
  std::uint16_t password_ = 0;
  std::uint16_t tls_ = 0;
  std::uint16_t other_host_ = 0;
  std::uint16_t client_cert_ = 0;
};

// A plain, anonymous client of the broker at 127.0.0.1:`port`.
class MqttPeer {
 public:
  // Connects and waits for the broker's yes; throws std::runtime_error
  // when there is none within a few seconds.
  explicit MqttPeer(std::uint16_t port);
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  // QoS 1; true once the broker has it.
  bool Publish(const std::string& topic, const std::string& payload, bool retain = false);
  // QoS 1; true once the broker confirms.
  bool Subscribe(const std::string& topic);
  // The last payload that came on `topic`, waiting up to `limit` until
  // `wanted` holds for it; nullopt when it never did.
  std::optional<std::string> Await(const std::string& topic, const std::function<bool(const std::string&)>& wanted,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Each payload that came on `topic`, in order.
  [[nodiscard]] std::vector<std::string> All(const std::string& topic);
  // Every message that came, in order, with the time it came.
  struct Message {
    std::string topic;
    std::string payload;
    std::chrono::steady_clock::time_point at;
  };
  [[nodiscard]] std::vector<Message> Messages();

 private:
  struct ::mosquitto* mosq_ = nullptr;
  std::mutex mu_;
  std::condition_variable changed_;
  bool connected_ = false;
  std::map<int, bool> acked_;  // message ids the broker has confirmed
  std::map<std::string, std::vector<std::string>> received_;
  std::vector<Message> messages_;
};

}  // namespace kalimbor::testing

/*
 * Runs a private mosquitto broker for a test and gives the test MQTT clients to talk to it. The
 * broker's constructor fills a temporary directory with certificates and a password file; Start
 * then writes a configuration with five loopback listeners and waits for the process to listen.
 * Kill followed by Start brings it back on the same ports. Each client's callbacks run on
 * libmosquitto's network thread, record connection, acknowledgements and messages under mu_ and
 * signal changed_, on which the blocking methods wait.
 */
#include "support/mosquitto_broker.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "support/child_wait.h"
#include "support/ser2net.h"

namespace kalimbor::testing {

namespace {

using namespace std::chrono_literals;

// Runs `argv` to its end, its output to `log`; its exit code.
int Run(std::vector<std::string> argv, const std::string& log) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order counts: stdout must already be the log when stderr is duplicated from it. O_APPEND
  // lets consecutive runs share one log.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Every failure maps to a nonzero code: 127 when nothing was spawned, 124 after the time limit,
  // 128 when a signal ended the child. Callers need only compare with 0.
  if (spawned != 0) return 127;
  // openssl and mosquitto_passwd take a moment; one that hangs is ended.
  const std::optional<int> status = AwaitChild(pid, 60s);
  if (!status) {
    EndChild(pid, SIGKILL);
    return 124;
  }
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128;
}

// Shared by all peers, so the library is initialised once per process even when peers are
// constructed on several threads.
std::once_flag library;

}  // namespace

MosquittoBroker::MosquittoBroker() {
  // mkdtemp replaces the X's in place, so this has to be a writable string, and it holds the real
  // name afterwards.
  std::string pattern = "/tmp/kalimbor-broker-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no directory for the broker");
  dir_ = pattern;
  const std::string log = dir_ + "/setup.log";
  if (Run({KALIMBOR_MAKE_TEST_CERTS, dir_}, log) != 0) throw std::runtime_error("openssl made no certificates: " + log);
  if (Run({KALIMBOR_MOSQUITTO_PASSWD, "-c", "-b", dir_ + "/passwords", kUser, kPassword}, log) != 0) {
    throw std::runtime_error("mosquitto_passwd made no password file: " + log);
  }
  Start();
}

MosquittoBroker::~MosquittoBroker() {
  if (pid_ >= 0) {
    ::kill(pid_, SIGCONT);  // a broker the test froze must be able to end
    EndChild(pid_, SIGTERM);
  }
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do. The broker has ended by now and writes no more files here.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string MosquittoBroker::WriteFile(const std::string& name, const std::string& text) const {
  std::string path = File(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before a caller passes its path on.
  std::ofstream(path) << text;
  return path;
}

void MosquittoBroker::Start() {
  // With a broker already running (pid_ >= 0) the loop is skipped and Start does nothing. After
  // Kill, attempt 0 reuses the old ports; if that fails, attempt 1 picks five new ones.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    // The first start picks the ports; a restart keeps them.
    if (attempt > 0 || plain_ == 0) {
      plain_ = FreePort();
      password_ = FreePort();
      tls_ = FreePort();
      other_host_ = FreePort();
      client_cert_ = FreePort();
    }
    const auto listener = [](std::uint16_t port) { return "listener " + std::to_string(port) + " 127.0.0.1\n"; };
    // With per_listener_settings, access options belong to the listener line before them, so each
    // block below must stay together. "user root" keeps a broker started as root from switching to
    // an account that cannot enter the directory, which mkdtemp makes private to its owner.
    std::string config =
        "per_listener_settings true\npersistence false\nuser root\nlog_dest stderr\nlog_type all\n"
        "log_timestamp_format %H:%M:%S\n";
    config += listener(plain_) + "allow_anonymous true\n";
    config += listener(password_) + "allow_anonymous false\npassword_file " + File("passwords") + "\n";
    config += listener(tls_) + "allow_anonymous true\ncertfile " + File("server.pem") + "\nkeyfile " +
              File("server.key") + "\n";
    config += listener(other_host_) + "allow_anonymous true\ncertfile " + File("other.pem") + "\nkeyfile " +
              File("other.key") + "\n";
    // The only listener that demands a certificate from the client, which must chain to ca.pem.
    config += listener(client_cert_) + "allow_anonymous true\ncertfile " + File("server.pem") + "\nkeyfile " +
              File("server.key") + "\ncafile " + File("ca.pem") + "\nrequire_certificate true\n";
    WriteFile("mosquitto.conf", config);

    std::vector<std::string> argv = {KALIMBOR_MOSQUITTO, "-c", File("mosquitto.conf")};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the output of earlier attempts and of brokers before a restart, so Log()
    // returns all of it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, File("broker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, KALIMBOR_MOSQUITTO, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start mosquitto: error " + std::to_string(spawned));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // pid_ is set only here, once both the first and the last configured listener are up.
      if (Listening(plain_, pid) && Listening(client_cert_, pid)) {
        pid_ = pid;
        break;
      }
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (ended) break;  // a port was taken meanwhile: others
      std::this_thread::sleep_for(10ms);
    }
    // Only a child that is still running is killed. One that ended was already reaped by waitpid,
    // and its pid may since belong to another process.
    if (pid_ < 0 && !ended) EndChild(pid, SIGKILL);
  }
  if (pid_ < 0) throw std::runtime_error("mosquitto did not start listening: " + Log());
}

// SIGKILL leaves the broker no chance to say goodbye to its clients. Resetting pid_ is what allows
// Start to run again.
void MosquittoBroker::Kill() {
  if (pid_ < 0) return;
  EndChild(pid_, SIGKILL);
  pid_ = -1;
}

// A stopped broker keeps its sockets open, so clients see silence instead of a closed connection.
void MosquittoBroker::Freeze(bool frozen) {
  if (pid_ >= 0) ::kill(pid_, frozen ? SIGSTOP : SIGCONT);
}

std::string MosquittoBroker::Log() const {
  std::ifstream file(File("broker.log"));
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

MqttPeer::MqttPeer(std::uint16_t port) {
  std::call_once(library, [] { ::mosquitto_lib_init(); });
  // No id is given, so the library makes one up, which requires a clean session. The callbacks get
  // `this` back as `self`, so the peer must stay at one address.
  mosq_ = ::mosquitto_new(nullptr, true, this);
  if (mosq_ == nullptr) throw std::runtime_error("no MQTT client");
  ::mosquitto_connect_callback_set(mosq_, [](struct ::mosquitto*, void* self, int rc) {
    auto* peer = static_cast<MqttPeer*>(self);
    const std::lock_guard lock(peer->mu_);
    peer->connected_ = rc == 0;
    peer->changed_.notify_all();
  });
  const auto acked = [](struct ::mosquitto*, void* self, int mid) {
    auto* peer = static_cast<MqttPeer*>(self);
    const std::lock_guard lock(peer->mu_);
    // Publishes and subscriptions share this map because the library numbers both from one
    // sequence. Entries stay, so an acknowledgement that arrives before the caller starts waiting
    // is not lost.
    peer->acked_[mid] = true;
    peer->changed_.notify_all();
  };
  ::mosquitto_publish_callback_set(mosq_, acked);
  ::mosquitto_subscribe_callback_set(mosq_, [](struct ::mosquitto* m, void* self, int mid, int, const int*) {
    auto* peer = static_cast<MqttPeer*>(self);
    const std::lock_guard lock(peer->mu_);
    peer->acked_[mid] = true;
    peer->changed_.notify_all();
    (void)m;
  });
  ::mosquitto_message_callback_set(mosq_, [](struct ::mosquitto*, void* self, const mosquitto_message* message) {
    auto* peer = static_cast<MqttPeer*>(self);
    const std::lock_guard lock(peer->mu_);
    // Copied because the library frees the message after the callback; the explicit length keeps
    // zero bytes in the payload.
    std::string payload(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    peer->messages_.push_back({message->topic, payload, std::chrono::steady_clock::now()});
    peer->received_[message->topic].push_back(std::move(payload));
    peer->changed_.notify_all();
  });
  // Success here means only that the request went out. The broker's answer reaches the connect
  // callback on the network thread, hence the wait below.
  if (::mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS || ::mosquitto_loop_start(mosq_) != 0) {
    ::mosquitto_destroy(mosq_);
    throw std::runtime_error("no connection to the broker on port " + std::to_string(port));
  }
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, 10s, [this] { return connected_; })) {
    // A callback may be waiting for mu_, and stopping the loop joins its thread, so holding the
    // lock here could deadlock.
    lock.unlock();
    ::mosquitto_disconnect(mosq_);
    ::mosquitto_loop_stop(mosq_, true);
    ::mosquitto_destroy(mosq_);
    throw std::runtime_error("the broker did not take the connection");
  }
}

// Disconnecting first lets the network thread finish; the unforced stop then joins it, and only
// after that may the client be freed.
MqttPeer::~MqttPeer() {
  ::mosquitto_disconnect(mosq_);
  ::mosquitto_loop_stop(mosq_, false);
  ::mosquitto_destroy(mosq_);
}

bool MqttPeer::Publish(const std::string& topic, const std::string& payload, bool retain) {
  int mid = 0;
  if (::mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
      MOSQ_ERR_SUCCESS) {
    return false;
  }
  std::unique_lock lock(mu_);
  // The message goes out at QoS 1, so true means the broker has acknowledged it, not that a
  // subscriber received it.
  return changed_.wait_for(lock, 10s, [&] { return acked_.contains(mid); });
}

bool MqttPeer::Subscribe(const std::string& topic) {
  int mid = 0;
  if (::mosquitto_subscribe(mosq_, &mid, topic.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, 10s, [&] { return acked_.contains(mid); });
}

// Judges only the newest payload on the topic, including one that came before the call. If "on"
// and then "off" arrive between two looks, a wait for "on" goes on. `wanted` runs with mu_ held,
// so it must not call back into this peer.
std::optional<std::string> MqttPeer::Await(const std::string& topic,
                                           const std::function<bool(const std::string&)>& wanted,
                                           std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  std::optional<std::string> last;
  changed_.wait_for(lock, limit, [&] {
    const auto found = received_.find(topic);
    if (found == received_.end() || found->second.empty()) return false;
    last = found->second.back();
    return wanted(*last);
  });
  return last && wanted(*last) ? last : std::nullopt;
}

std::vector<std::string> MqttPeer::All(const std::string& topic) {
  const std::lock_guard lock(mu_);
  const auto found = received_.find(topic);
  // Returns a copy, since the network thread may append to the stored vector once the lock is
  // released.
  return found == received_.end() ? std::vector<std::string>{} : found->second;
}

std::vector<MqttPeer::Message> MqttPeer::Messages() {
  const std::lock_guard lock(mu_);
  return messages_;
}

}  // namespace kalimbor::testing

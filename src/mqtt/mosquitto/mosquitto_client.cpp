#include "mqtt/mosquitto/mosquitto_client.h"

#include <mosquitto.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "mqtt/payload.h"

namespace kalimbor::mqtt::mosquitto {

namespace {

using namespace std::chrono_literals;

constexpr int kWarning = 4;
constexpr int kInfo = 6;
constexpr int kQos = 1;

// More than any text of 128 characters can take in UTF-8; a larger payload
// is refused without being copied.
constexpr std::size_t kLongestText = 4096;

// Topics whose last text is remembered (a wildcard may match many); past
// that, the memory starts afresh.
constexpr std::size_t kMostTopics = 256;

// Log lines of the network thread waiting for the owner's; more are not kept.
constexpr std::size_t kMostLogLines = 64;

// The texts a connect brings come together; the winner of those that come
// within this time of the first goes out, not each in turn.
constexpr auto kRetainedTogether = 200ms;
// A connect, its TLS handshake and the broker's yes, at most this long.
constexpr auto kConnectLimit = 10s;
// A status at most this often; the latest at the end of the interval.
constexpr auto kStatusInterval = 100ms;
// What the network thread still writes once it is told to stop.
constexpr int kLastRounds = 10;
constexpr int kLastRoundMs = 100;

std::once_flag library;

// libmosquitto's texts end in a full stop; in the middle of a line they
// do not.
std::string Sentence(std::string text) {
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// A wait as the log line says it: "2.7".
std::string SecondsText(std::chrono::milliseconds wait) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%.1f", static_cast<double>(wait.count()) / 1000.0);
  return text.data();
}

// An errno that a failed TCP connect leaves.
bool ConnectError(int error) {
  return error == ECONNREFUSED || error == ECONNRESET || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == ETIMEDOUT || error == EHOSTDOWN || error == ENETDOWN;
}

// The broker has closed its side, or the socket is in error.
bool PeerGone(int fd) {
  pollfd ready{fd, POLLRDHUP, 0};
  return ::poll(&ready, 1, 0) > 0 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::string BrokerName(const Broker& broker) {
  const bool v6 = broker.host.find(':') != std::string::npos;
  // Appended piece by piece: GCC 12 at -O3 takes "[" + host for an
  // overlapping copy (-Wrestrict).
  std::string name = broker.tls ? "mqtts://" : "mqtt://";
  if (!broker.user.empty()) name.append(broker.user).append(1, '@');
  if (v6) name.append(1, '[');
  name.append(broker.host);
  if (v6) name.append(1, ']');
  name.append(1, ':').append(std::to_string(broker.port));
  return name;
}

std::unique_ptr<mqtt::Client> Client::Start(base::EventLoop& loop, const Settings& settings, const Status& status,
                                            Owner& owner, std::string& failure) {
  std::optional<std::string> password;
  if (!settings.password_file.empty()) {
    std::string problem;
    password = ReadPassword(settings.password_file, problem);
    if (!password) {
      failure = "--mqtt-password-file " + settings.password_file + ": " + problem;
      return nullptr;
    }
    if (settings.broker.user.empty()) {
      failure = "a password needs a user: write mqtt://USER@HOST";
      return nullptr;
    }
  }
  std::call_once(library, [] { ::mosquitto_lib_init(); });
  auto client = std::unique_ptr<Client>(new Client(loop, settings, owner));
  if (const std::string problem = client->Prepare(password); !problem.empty()) {
    failure = problem;
    return nullptr;
  }
  // The will of the first connect is there before the thread that makes it.
  client->SetStatus(status);
  client->thread_ = std::thread([raw = client.get()] { raw->Run(); });
  return client;
}

Client::Client(base::EventLoop& loop, const Settings& settings, Owner& owner)
    : loop_(loop), settings_(settings), owner_(owner), name_(BrokerName(settings.broker)) {
  watch_ = loop_.WatchReadable(wake_.Handle(), [this] { OnWake(); });
}

std::string Client::Prepare(const std::optional<std::string>& password) {
  mosq_ = ::mosquitto_new(nullptr, true, this);
  if (mosq_ == nullptr) return "no MQTT client can be made: " + std::generic_category().message(errno);
  ::mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  ::mosquitto_threaded_set(mosq_, true);
  if (!settings_.broker.user.empty() &&
      ::mosquitto_username_pw_set(mosq_, settings_.broker.user.c_str(), password ? password->c_str() : nullptr) !=
          MOSQ_ERR_SUCCESS) {
    return "the broker's user name cannot be used";
  }
  if (settings_.broker.tls) {
    // The peer's certificate and its host name are checked, always: from
    // the CA given, else from the system's.
    const char* cafile = settings_.cafile.empty() ? nullptr : settings_.cafile.c_str();
    if (cafile == nullptr) ::mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    const int tls = ::mosquitto_tls_set(mosq_, cafile, cafile == nullptr ? "/etc/ssl/certs" : nullptr,
                                        settings_.cert.empty() ? nullptr : settings_.cert.c_str(),
                                        settings_.key.empty() ? nullptr : settings_.key.c_str(), nullptr);
    if (tls != MOSQ_ERR_SUCCESS) return "the TLS files cannot be used: " + std::string(::mosquitto_strerror(tls));
    ::mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
    ::mosquitto_tls_insecure_set(mosq_, false);
  }
  ::mosquitto_connect_callback_set(
      mosq_, [](struct ::mosquitto*, void* self, int rc) { static_cast<Client*>(self)->OnConnect(rc); });
  ::mosquitto_disconnect_callback_set(mosq_, [](struct ::mosquitto*, void* self, int rc) {
    auto* client = static_cast<Client*>(self);
    client->connected_ = false;
    client->disconnect_rc_ = rc;
  });
  ::mosquitto_publish_callback_set(mosq_, [](struct ::mosquitto*, void* self, int mid) {
    auto* client = static_cast<Client*>(self);
    if (mid == client->farewell_mid_) client->farewell_acked_ = true;
  });
  ::mosquitto_message_callback_set(mosq_, [](struct ::mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<Client*>(self)->OnMessage(message->topic, message->payload, message->payloadlen, message->retain);
  });
  ::mosquitto_log_callback_set(mosq_, [](struct ::mosquitto*, void* self, int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0) static_cast<Client*>(self)->last_error_ = text;
  });
  return {};
}

Client::~Client() {
  status_timer_.reset();
  hold_timer_.reset();
  // Said before anything wakes the network thread: woken by the farewell
  // or the disconnect below without seeing it, the thread would go back to
  // a wait that only the next keep-alive ends.
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wait_.notify_all();
  stop_wake_.Set();
  if (mosq_ != nullptr && connected_ && !settings_.status_topic.empty()) {
    // Gone on purpose: said at once, since a clean end sends no will. The
    // network thread disconnects once the broker has it.
    Status offline = status_;
    offline.online = false;
    const std::string json = StatusJson(offline);
    int mid = 0;
    if (::mosquitto_publish(mosq_, &mid, settings_.status_topic.c_str(), static_cast<int>(json.size()), json.data(),
                            kQos, true) == MOSQ_ERR_SUCCESS) {
      farewell_mid_ = mid;
    }
  }
  // Without a last word, nothing to wait for (and no will to keep back).
  if (farewell_mid_ == 0 && mosq_ != nullptr) ::mosquitto_disconnect(mosq_);
  if (thread_.joinable()) thread_.join();
  watch_.reset();
  if (mosq_ != nullptr) ::mosquitto_destroy(mosq_);
}

void Client::Publish(const std::string& json) {
  ::mosquitto_publish(mosq_, nullptr, settings_.status_topic.c_str(), static_cast<int>(json.size()), json.data(), kQos,
                      true);
}

void Client::SetWill(const std::string& offline_json) {
  if (settings_.status_topic.empty() || offline_json.empty()) return;
  ::mosquitto_will_set(mosq_, settings_.status_topic.c_str(), static_cast<int>(offline_json.size()),
                       offline_json.data(), kQos, true);
}

void Client::SetStatus(const Status& status) {
  if (status == status_ && !status_json_.empty()) return;
  status_ = status;
  if (settings_.status_topic.empty()) return;
  Status offline = status_;
  offline.online = false;
  {
    const std::lock_guard lock(mu_);
    status_json_ = StatusJson(status_);
    offline_json_ = StatusJson(offline);
  }
  PublishStatusSoon();
}

void Client::PublishStatusSoon() {
  // A line whose DSR flaps would otherwise flood the broker: at most one
  // status per interval, the latest one at its end. Not connected: the
  // next connect publishes the status it then has.
  if (status_timer_ || !connected_) return;
  const base::EventLoop::Clock::time_point now = base::EventLoop::Clock::now();
  if (!last_publish_ || now - *last_publish_ >= kStatusInterval) {
    last_publish_ = now;
    std::string json;
    {
      const std::lock_guard lock(mu_);
      json = status_json_;
    }
    Publish(json);
    published_json_ = json;
    return;
  }
  status_timer_ = loop_.At(*last_publish_ + kStatusInterval, [this] {
    status_timer_.reset();
    std::string json;
    {
      const std::lock_guard lock(mu_);
      json = status_json_;
    }
    if (json == published_json_ || !connected_) return;
    last_publish_ = base::EventLoop::Clock::now();
    Publish(json);
    published_json_ = json;
  });
}

void Client::Run() {
  for (;;) {
    std::string will;
    {
      const std::lock_guard lock(mu_);
      if (stopping_) return;
      will = offline_json_;
    }
    // The will goes with the connect: the status as it is now, offline.
    SetWill(will);
    const std::optional<std::string> why = Connection();
    connected_ = false;
    if (!why) return;
    const std::chrono::milliseconds wait = backoff_.Next();
    Queue("mqtt: " + name_ + ": " + *why + "; trying again in " + SecondsText(wait) + " s", kWarning);
    std::unique_lock lock(mu_);
    if (wait_.wait_for(lock, wait, [this] { return stopping_; })) return;
  }
}

bool Client::Stopping() {
  const std::lock_guard lock(mu_);
  return stopping_;
}

std::optional<std::string> Client::Connection() {
  last_error_.clear();
  refused_.clear();
  was_connected_ = false;
  disconnect_rc_ = MOSQ_ERR_SUCCESS;
  errno = 0;
  int rc = ::mosquitto_connect_async(mosq_, settings_.broker.host.c_str(), settings_.broker.port,
                                     static_cast<int>(settings_.keepalive.count()));
  const int connect_errno = errno;
  if (rc != MOSQ_ERR_SUCCESS) return Describe(rc, connect_errno);
  const int fd = ::mosquitto_socket(mosq_);
  if (std::optional<std::string> why = AwaitTcp(fd, connect_errno)) {
    if (why->empty()) return std::nullopt;
    return why;
  }
  // The TLS handshake and the broker's yes, within the same bound.
  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  for (;;) {
    // A second past the keep-alive: libmosquitto counts it in whole
    // seconds, and a wake just short of it would put its ping (and the
    // finding that the broker is gone) a whole keep-alive later.
    int wait_ms = static_cast<int>(std::chrono::milliseconds(settings_.keepalive + 1s).count());
    if (!was_connected_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, wait_ms));
    }
    // Wakes for the socket, the owner's publishes and the keep-alive only.
    rc = ::mosquitto_loop(mosq_, wait_ms, 1);
    const int loop_errno = errno;
    if (Stopping()) {
      Farewell(rc);
      return std::nullopt;
    }
    if (rc != MOSQ_ERR_SUCCESS) return Describe(rc, loop_errno);
    if (was_connected_) continue;
    if (!refused_.empty()) return refused_;
    if (PeerGone(fd)) return Describe(MOSQ_ERR_CONN_LOST, 0);
    if (std::chrono::steady_clock::now() >= deadline) {
      return "the broker did not answer within " + std::to_string(kConnectLimit.count()) + " s";
    }
  }
}

std::optional<std::string> Client::AwaitTcp(int fd, int connect_errno) {
  // libmosquitto starts a TLS handshake on a connect still under way and,
  // once that connect fails, writes to the dead socket again and again
  // until the keep-alive ends the try. Waited for here instead, so that a
  // failed connect ends at once and says why.
  const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return "the broker did not answer within " + std::to_string(kConnectLimit.count()) + " s";
    }
    std::array<pollfd, 2> ready{{{fd, POLLOUT, 0}, {stop_wake_.Handle(), POLLIN, 0}}};
    const int count = ::poll(ready.data(), ready.size(), static_cast<int>(left.count()));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::generic_category().message(errno);
    if (ready[1].revents != 0 && Stopping()) return "";
    if (ready[0].revents == 0) continue;
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return Describe(MOSQ_ERR_ERRNO, error);
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) return std::nullopt;
    // The handshake's first write took the connect's error; errno still
    // holds it.
    return Describe(MOSQ_ERR_ERRNO, ConnectError(connect_errno) ? connect_errno : ECONNABORTED);
  }
}

void Client::Farewell(int rc) {
  // The last status, then the disconnect, within a bound.
  for (int round = 0; rc == MOSQ_ERR_SUCCESS && round < kLastRounds; ++round) {
    if (farewell_mid_ != 0 && (farewell_acked_ || round == kLastRounds / 2)) {
      farewell_mid_ = 0;
      ::mosquitto_disconnect(mosq_);
    }
    rc = ::mosquitto_loop(mosq_, kLastRoundMs, 1);
  }
}

std::string Client::Describe(int rc, int error) const {
  const std::string lost = was_connected_ ? "connection lost: " : "";
  if (!refused_.empty()) return refused_;
  if (rc == MOSQ_ERR_KEEPALIVE || disconnect_rc_ == MOSQ_ERR_KEEPALIVE) {
    return lost + "the broker stopped answering (nothing within the keep-alive of " +
           std::to_string(settings_.keepalive.count()) + " s)";
  }
  if (rc == MOSQ_ERR_TLS) {
    std::string why = "the TLS connection failed";
    if (!last_error_.empty()) why += " (" + last_error_ + ")";
    if (was_connected_) return lost + why;
    return why + ": is the CA right, and the certificate the broker's own for this host name?";
  }
  if (rc == MOSQ_ERR_EAI) {
    return "the name " + settings_.broker.host + " is not found (" + ::gai_strerror(error) + ")";
  }
  if (rc == MOSQ_ERR_ERRNO && error == ECONNREFUSED) {
    return "the connection was refused: is the broker running, on this port?";
  }
  if (rc == MOSQ_ERR_ERRNO && error == ETIMEDOUT && !was_connected_) {
    return "the broker did not answer (" + std::generic_category().message(error) + ")";
  }
  const bool closed = rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN ||
                      (rc == MOSQ_ERR_ERRNO && (error == ECONNRESET || error == EPIPE || error == 0));
  if (closed && was_connected_) return lost + "the broker closed the connection";
  if (closed && settings_.broker.tls) {
    return "the broker closed the connection before it was made: does it want a client certificate "
           "(--mqtt-cert, --mqtt-key)?";
  }
  if (closed) return "the broker closed the connection before it was made";
  if (rc == MOSQ_ERR_ERRNO) return lost + std::generic_category().message(error);
  return lost + Sentence(::mosquitto_strerror(rc));
}

void Client::OnConnect(int rc) {
  if (rc != 0) {
    // The broker said no: a wrong password, a user it does not know.
    std::string reason = Sentence(::mosquitto_connack_string(rc));
    if (reason.starts_with("Connection Refused: ")) reason.erase(0, std::strlen("Connection Refused: "));
    refused_ = "the broker refused the connection: " + reason;
    if (rc == 4 || rc == 5) refused_ += " (is the user right, and --mqtt-password-file?)";
    return;
  }
  refused_.clear();
  was_connected_ = true;
  connected_ = true;
  backoff_.Reset();
  {
    const std::lock_guard lock(mu_);
    ++generation_;
  }
  for (const std::string& topic : settings_.topics) ::mosquitto_subscribe(mosq_, nullptr, topic.c_str(), kQos);
  std::string json;
  {
    const std::lock_guard lock(mu_);
    json = status_json_;
  }
  // What the last connection may have left unsaid.
  if (!settings_.status_topic.empty() && !json.empty()) Publish(json);
  Queue("mqtt: " + name_ + ": connected", kInfo);
}

void Client::OnMessage(const char* topic, const void* payload, int length, bool retained) {
  const auto size = static_cast<std::size_t>(std::max(length, 0));
  {
    const std::lock_guard lock(mu_);
    if (size > kLongestText) {
      refusal_ = "the text has more than the 128 characters allowed";
    } else {
      std::string bytes(static_cast<const char*>(payload), size);
      std::string& last = last_on_[topic];
      // At a connect the broker hands each topic's retained text again:
      // shown only when it is not what that topic brought last.
      const bool again = retained && last == bytes;
      last = bytes;
      if (last_on_.size() > kMostTopics) last_on_.clear();
      if (again) return;
      std::string problem;
      std::optional<Payload> message = ParsePayload(bytes, problem);
      if (!message) {
        refusal_ = problem;
      } else {
        Rank rank{.at_ms = message->at_ms, .generation = generation_, .topic = TopicIndex(topic)};
        if (!retained && !rank.at_ms) {
          // Live: newer than anything kept, as of its coming.
          rank.at_ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
        }
        // Of the texts a connect brings, one older than the text taken.
        if (retained && !Beats(rank, current_)) return;
        if (!retained) {
          hold_until_.reset();
        } else if (held_generation_ != generation_) {
          held_generation_ = generation_;
          hold_until_ = base::EventLoop::Clock::now() + kRetainedTogether;
        }
        current_ = rank;
        latest_ = std::move(message->text);
      }
    }
  }
  wake_.Set();
}

bool Client::Beats(const Rank& next, const std::optional<Rank>& current) {
  if (!current) return true;
  if (next.at_ms && current->at_ms) return *next.at_ms >= *current->at_ms;
  // Changed since the last connect: newer than what was taken before it.
  if (next.generation != current->generation) return true;
  if (next.at_ms.has_value() != current->at_ms.has_value()) return next.at_ms.has_value();
  return next.topic >= current->topic;
}

int Client::TopicIndex(const char* topic) const {
  int index = 0;
  for (std::size_t i = 0; i < settings_.topics.size(); ++i) {
    bool matches = false;
    if (::mosquitto_topic_matches_sub(settings_.topics[i].c_str(), topic, &matches) == MOSQ_ERR_SUCCESS && matches) {
      index = static_cast<int>(i);
    }
  }
  return index;
}

void Client::Queue(const std::string& line, int priority) {
  {
    const std::lock_guard lock(mu_);
    if (log_.size() < kMostLogLines) log_.emplace_back(line, priority);
  }
  wake_.Set();
}

void Client::OnWake() {
  wake_.Consume();
  std::vector<std::pair<std::string, int>> lines;
  std::optional<std::string> refusal;
  std::optional<std::string> text;
  {
    const std::lock_guard lock(mu_);
    lines = std::exchange(log_, {});
    refusal = std::exchange(refusal_, std::nullopt);
    if (hold_until_ && base::EventLoop::Clock::now() < *hold_until_) {
      // The rest of the connect's texts may still beat this one.
      if (!hold_timer_) {
        hold_timer_ = loop_.At(*hold_until_, [this] {
          hold_timer_.reset();
          wake_.Set();
        });
      }
    } else if (!showing_ && latest_) {
      hold_until_.reset();
      text = std::exchange(latest_, std::nullopt);
      showing_ = true;
    }
  }
  for (const auto& [line, priority] : lines) owner_.Log(line, priority);
  if (refusal) owner_.Refused(*refusal);
  if (!text) return;
  owner_.Show(*text, [this, alive = std::weak_ptr<bool>(alive_)](const std::optional<std::string>& /*failure*/) {
    if (alive.expired()) return;
    {
      const std::lock_guard lock(mu_);
      showing_ = false;
    }
    // The latest that came meanwhile, if any.
    wake_.Set();
  });
}

}  // namespace kalimbor::mqtt::mosquitto

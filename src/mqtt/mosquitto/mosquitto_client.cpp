#include "mqtt/mosquitto/mosquitto_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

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

constexpr auto kFirstWait = 1s;
// A status at most this often; the latest at the end of the interval.
constexpr auto kStatusInterval = 100ms;
// What the network thread still writes once it is told to stop.
constexpr int kLastRounds = 10;
constexpr int kLastRoundMs = 100;
constexpr auto kLongestWait = 5s;

std::once_flag library;

// libmosquitto's texts end in a full stop; in the middle of a line they
// do not.
std::string Sentence(std::string text) {
  if (text.ends_with('.')) text.pop_back();
  return text;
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

std::unique_ptr<mqtt::Client> Client::Start(base::EventLoop& loop, const Settings& settings, Owner& owner,
                                            std::string& failure) {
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
  client->thread_ = std::thread([raw = client.get()] { raw->Run(); });
  return client;
}

Client::Client(base::EventLoop& loop, const Settings& settings, Owner& owner)
    : loop_(loop), settings_(settings), owner_(owner), name_(BrokerName(settings.broker)) {
  watch_ = loop_.WatchReadable(wake_.Fd(), [this] { OnWake(); });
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
  ::mosquitto_disconnect_callback_set(
      mosq_, [](struct ::mosquitto*, void* self, int /*rc*/) { static_cast<Client*>(self)->connected_ = false; });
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
  // Said before anything wakes the network thread: woken by the farewell
  // or the disconnect below without seeing it, the thread would go back to
  // a wait that only the next keep-alive ends.
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wait_.notify_all();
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
  std::chrono::seconds wait = kFirstWait;
  for (;;) {
    std::string will;
    {
      const std::lock_guard lock(mu_);
      if (stopping_) return;
      will = offline_json_;
    }
    // The will goes with the connect: the status as it is now, offline.
    SetWill(will);
    last_error_.clear();
    refused_.clear();
    int rc = ::mosquitto_connect_async(mosq_, settings_.broker.host.c_str(), settings_.broker.port,
                                       static_cast<int>(settings_.keepalive.count()));
    while (rc == MOSQ_ERR_SUCCESS) {
      // Wakes for the socket, the owner's publishes and the keep-alive only.
      rc = ::mosquitto_loop(mosq_, static_cast<int>(std::chrono::milliseconds(settings_.keepalive).count()), 1);
      bool stopping = false;
      {
        const std::lock_guard lock(mu_);
        stopping = stopping_;
      }
      if (stopping) {
        // The last status, then the disconnect, within a bound.
        for (int round = 0; rc == MOSQ_ERR_SUCCESS && round < kLastRounds; ++round) {
          if (farewell_mid_ != 0 && (farewell_acked_ || round == kLastRounds / 2)) {
            farewell_mid_ = 0;
            ::mosquitto_disconnect(mosq_);
          }
          rc = ::mosquitto_loop(mosq_, kLastRoundMs, 1);
        }
        return;
      }
      if (connected_) wait = kFirstWait;
    }
    const bool lost = connected_;
    connected_ = false;
    Queue(Describe(rc, lost) + "; trying again in " + std::to_string(wait.count()) + " s", kWarning);
    std::unique_lock lock(mu_);
    if (wait_.wait_for(lock, wait, [this] { return stopping_; })) return;
    wait = std::min<std::chrono::seconds>(wait * 2, kLongestWait);
  }
}

std::string Client::Describe(int rc, bool lost) const {
  std::string why;
  if (!refused_.empty()) {
    why = refused_;
  } else if (rc == MOSQ_ERR_TLS) {
    why = "the TLS connection failed";
    if (!last_error_.empty()) why += " (" + last_error_ + ")";
    why += ": is the CA right, and the certificate the broker's own for this host name?";
  } else if (rc == MOSQ_ERR_ERRNO) {
    why = std::generic_category().message(errno);
  } else if (settings_.broker.tls && !lost && rc == MOSQ_ERR_CONN_LOST) {
    why =
        "the broker closed the connection before it was made: does it want a client certificate "
        "(--mqtt-cert, --mqtt-key)?";
  } else {
    why = Sentence(::mosquitto_strerror(rc));
  }
  return "mqtt: " + name_ + ": " + (lost ? "connection lost: " : "") + why;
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
  connected_ = true;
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
      std::string text(static_cast<const char*>(payload), size);
      // A publisher's `echo TEXT | mosquitto_pub -s` ends its one line.
      if (text.ends_with('\n')) text.pop_back();
      if (text.ends_with('\r')) text.pop_back();
      std::string& last = last_on_[topic];
      // At a connect the broker hands each topic's retained text again:
      // shown only when it is not what that topic brought last.
      const bool again = retained && last == text;
      last = text;
      if (last_on_.size() > kMostTopics) last_on_.clear();
      if (again) return;
      if (text.empty()) {
        // What a publisher sends to remove a retained text: no text to show.
        refusal_ = "the message is empty";
      } else {
        latest_ = std::move(text);
      }
    }
  }
  wake_.Set();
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
    if (!showing_ && latest_) {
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

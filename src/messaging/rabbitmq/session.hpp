#pragma once
// One open AMQP 0-9-1 connection on rabbitmq-c. Every call blocks, so a
// Session belongs to the broker connection's own thread and is used only there.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dbpg::messaging::rabbitmq {

struct DialSettings {
  std::string host;  // a name or an address (IPv6 without brackets)
  int port = 5672;
  std::string user;
  std::string password;
  std::string vhost;  // empty: "/"
  int heartbeat_seconds = 10;
  std::chrono::seconds timeout{10};  // bounds the TCP connect, the handshake and every request
};

// The exchange to declare (the Part's ExchangeParams; no arguments are sent).
struct ExchangeParams {
  std::string Name;
  std::string Kind;
  bool Durable = false;
  bool AutoDelete = false;
  bool Internal = false;
  bool NoWait = false;
};

struct QueueParams {
  std::string Name;
  bool Durable = false;
  bool AutoDelete = false;
  bool Exclusive = false;
  bool NoWait = false;
};

class Session {
 public:
  // Connects and logs in; the error text never carries the password.
  static core::Result<std::unique_ptr<Session>> Dial(const DialSettings& settings);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Closes gracefully when still open.
  ~Session();

  core::Result<void> OpenChannel(std::uint16_t channel);
  core::Result<void> CloseChannel(std::uint16_t channel);
  [[nodiscard]] bool ChannelOpen(std::uint16_t channel) const { return open_channels_.contains(channel); }
  core::Result<void> ExchangeDeclare(std::uint16_t channel, const ExchangeParams& params);
  // The queue's name as the broker returns it.
  core::Result<std::string> QueueDeclare(std::uint16_t channel, const QueueParams& params);
  core::Result<void> QueueBind(std::uint16_t channel, std::string_view queue, std::string_view exchange,
                               std::string_view key);
  // Hands the message to the socket: no publisher confirmation.
  core::Result<void> Publish(std::uint16_t channel, std::string_view exchange, std::string_view key, bool mandatory,
                             bool immediate, std::string_view body);

  // Handles what the broker sent (heartbeats, closes) waiting at most `wait`;
  // fails once the connection is gone. Also sends heartbeats when due.
  core::Result<void> Poll(std::chrono::milliseconds wait);
  // The socket, for waiting on it together with other events.
  [[nodiscard]] int Fd() const;
  // Graceful close; later calls fail.
  core::Result<void> Close();

 private:
  struct Conn;
  explicit Session(std::unique_ptr<Conn> conn);
  core::Result<void> Lost(core::Error why);
  // With `channel`, a refusal that closed it is confirmed to the broker.
  core::Result<void> CheckReply(const char* step, std::uint16_t channel = 0);

  std::unique_ptr<Conn> conn_;
  std::set<std::uint16_t> open_channels_;
  bool open_ = true;
};

}  // namespace dbpg::messaging::rabbitmq

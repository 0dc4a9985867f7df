#pragma once
// A publisher on the reconnecting connection: one channel of its own with its
// exchange declared (and optionally a queue bound), opened again after every
// reconnection. Creation never blocks: the channel is prepared on the
// connection's thread, now or once the broker answers; a refused declaration
// is tried again with the connection's backoff until the broker accepts it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "messaging/rabbitmq/connection.hpp"
#include "messaging/rabbitmq/session.hpp"

namespace dbpg::messaging::rabbitmq {

struct PublisherOptions {
  LoggerConfig loggerCfg;  // no logger: nothing is logged
  bool retryPublish = false;
  std::chrono::seconds maxTimeout{15};
  bool declareQueue = false;
  QueueParams queueParams;
  std::string bindingKey;
};

using PublisherOption = std::function<void(PublisherOptions&)>;

PublisherOption PublisherWithLogger(LoggerConfig cfg);
PublisherOption PublisherWithRetries();
PublisherOption PublisherWithQueue(QueueParams queue, std::string binding_key);

class Publisher : public std::enable_shared_from_this<Publisher> {
 public:
  static std::shared_ptr<Publisher> New(std::shared_ptr<Connection> conn, const std::vector<PublisherOption>& options,
                                        ExchangeParams exchange);
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Publishes and waits for the connection's thread to hand the message to
  // the socket. With retries, failures are retried with the backoff until
  // ctx ends. Never call it on an I/O thread.
  core::Result<void> Publish(const core::Context& ctx, std::string_view key, bool mandatory, bool immediate,
                             std::string body);
  // More than 10 failed publishes in a row.
  [[nodiscard]] bool Broken() const { return consecutive_errors_.load() > 10; }
  // Ends the watch and closes the channel; later publishes fail at once.
  core::Result<void> Close();
  // True once the publisher has stopped following the connection.
  [[nodiscard]] bool Dead() const { return conn_closed_.load(); }

  // For work already on the connection's thread: publish on the current
  // channel now (mandatory and immediate false).
  core::Result<void> PublishHere(Session* session, std::string_view key, std::string_view body);
  // `fn` runs on the connection's thread whenever the channel is (again) ready.
  void OnReady(std::function<void()> fn);

  [[nodiscard]] const std::shared_ptr<Connection>& Conn() const { return conn_; }
  [[nodiscard]] const ExchangeParams& exchange() const { return exchange_; }

 private:
  Publisher(std::shared_ptr<Connection> conn, PublisherOptions options, ExchangeParams exchange);
  void Watch();
  void Prepare(Session* session, bool after_reconnect);
  core::Result<void> PrepareChannel(Session& session);
  void RetryPrepare(const core::Error& err);
  core::Result<void> PublishOnce(const core::Context& ctx, std::string_view key, bool mandatory, bool immediate,
                                 const std::string& body);
  void Log(const core::Context& ctx, observability::Level level, std::string message) const;
  void Die();

  const std::shared_ptr<Connection> conn_;
  const PublisherOptions options_;
  const ExchangeParams exchange_;
  const std::uint16_t channel_;
  std::atomic<std::uint32_t> consecutive_errors_{0};
  std::atomic<bool> conn_closed_{false};
  std::uint64_t ready_generation_ = 0;  // connection's thread only
  int prepare_failures_ = 0;            // connection's thread only, since the last success
  bool retry_pending_ = false;          // connection's thread only

  std::mutex mu_;
  std::vector<std::function<void()>> on_ready_;
};

}  // namespace dbpg::messaging::rabbitmq

#pragma once
// The logs publisher: a publisher of the topic exchange "logstash".

#include <memory>

#include "core/error.hpp"
#include "messaging/rabbitmq/connection.hpp"
#include "messaging/rabbitmq/publisher.hpp"

namespace dbpg::messaging::logs_producer {

inline constexpr const char* kExchange = "logstash";
inline constexpr const char* kExchangeKind = "topic";

class LogsPublisher {
 public:
  explicit LogsPublisher(std::shared_ptr<rabbitmq::Publisher> publisher) : publisher_(std::move(publisher)) {}

  core::Result<void> Publish(const core::Context& ctx, std::string_view key, std::string body) {
    return publisher_->Publish(ctx, key, false, false, std::move(body));
  }
  [[nodiscard]] bool Broken() const { return publisher_->Broken(); }
  core::Result<void> Close() { return publisher_->Close(); }
  [[nodiscard]] const std::shared_ptr<rabbitmq::Publisher>& Publisher() const { return publisher_; }

 private:
  std::shared_ptr<rabbitmq::Publisher> publisher_;
};

// Retries on, the exchange "logstash" (topic, not durable). The publisher's
// own lines (reconnection, failures) go to `logger`; creation does not wait
// for the broker.
std::shared_ptr<LogsPublisher> NewLogsPublisher(std::shared_ptr<rabbitmq::Connection> conn,
                                                std::shared_ptr<const rabbitmq::Logger> logger);

}  // namespace dbpg::messaging::logs_producer

/*
 * Builds the log publisher in one step: a retrying publisher on the caller's connection, reporting
 * to the caller's logger, moved into a thin wrapper whose calls pass straight through to it.
 */
#include "messaging/logs_producer/logs_producer.hpp"

namespace dbpg::messaging::logs_producer {

std::shared_ptr<LogsPublisher> NewLogsPublisher(std::shared_ptr<rabbitmq::Connection> conn,
                                                std::shared_ptr<const rabbitmq::Logger> logger) {
  rabbitmq::ExchangeParams exchange{.Name = kExchange, .Kind = kExchangeKind};
  auto publisher = rabbitmq::Publisher::New(
      std::move(conn), {rabbitmq::PublisherWithRetries(), rabbitmq::PublisherWithLogger({.Logger = std::move(logger)})},
      std::move(exchange));
  return std::make_shared<LogsPublisher>(std::move(publisher));
}

}  // namespace dbpg::messaging::logs_producer

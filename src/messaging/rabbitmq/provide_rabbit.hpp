#pragma once
// The module's one broker connection, built from the rabbit_mq.* settings.

#include <memory>
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"
#include "messaging/rabbitmq/connection.hpp"
#include "messaging/rabbitmq/session.hpp"

namespace dbpg::messaging::rabbitmq {

// host:port, the host in square brackets when it contains a colon (IPv6).
std::string JoinHostPort(const std::string& host, const std::string& port);

// The broker's URL with the password replaced by "******", for messages.
std::string MaskedBrokerURL(const config::RabbitMqConfig& cfg);

// Heartbeat 10 s; a port that is not a number fails.
core::Result<DialSettings> BrokerDialSettings(const config::RabbitMqConfig& cfg);

// The connection, dialled on its own thread: the first attempt at once, then
// with the backoff until the broker answers. A failed first attempt is logged
// once at error level ("di - provideRabbit Dial failed: ..."); the service
// goes on without waiting for the broker.
core::Result<std::shared_ptr<Connection>> provideRabbit(const config::RabbitMqConfig& cfg,
                                                        std::shared_ptr<const Logger> logger);

}  // namespace dbpg::messaging::rabbitmq

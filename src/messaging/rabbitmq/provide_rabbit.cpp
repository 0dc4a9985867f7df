/*
 * Turns the broker settings into a self-reconnecting connection. The settings are checked once, up
 * front, and that is the only failure the caller sees; the factory built from them dials later on
 * the connection's thread, where failures are logged and tried again.
 */
#include "messaging/rabbitmq/provide_rabbit.hpp"

#include <charconv>

#include <fmt/format.h>

namespace dbpg::messaging::rabbitmq {

std::string JoinHostPort(const std::string& host, const std::string& port) {
  // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" and "5672" give
  // "[::1]:5672".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string MaskedBrokerURL(const config::RabbitMqConfig& cfg) {
  return fmt::format("amqp://{}:{}@{}/{}", cfg.user, cfg.password.empty() ? "" : "******",
                     JoinHostPort(cfg.host, cfg.port), cfg.vhost);
}

core::Result<DialSettings> BrokerDialSettings(const config::RabbitMqConfig& cfg) {
  int port = 0;
  const auto* end = cfg.port.data() + cfg.port.size();
  // The whole text must be a number from 1 to 65535: "5672x" stops before the end, an empty text
  // does not parse, and "0" and "65536" are out of range.
  if (auto [p, ec] = std::from_chars(cfg.port.data(), end, port);
      ec != std::errc{} || p != end || port <= 0 || port > 65535) {
    return core::Fail(fmt::format("parse \"{}\": invalid port \"{}\"", MaskedBrokerURL(cfg), cfg.port));
  }
  // A host written in brackets is an IPv6 address.
  std::string host = cfg.host;
  // "[::1]" becomes "::1"; the size test leaves "[]" as it is instead of making an empty host.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return DialSettings{.host = host,
                      .port = port,
                      .user = cfg.user,
                      .password = cfg.password,
                      .vhost = cfg.vhost,
                      .heartbeat_seconds = 10};
}

core::Result<std::shared_ptr<Connection>> provideRabbit(const config::RabbitMqConfig& cfg,
                                                        std::shared_ptr<const Logger> logger) {
  auto settings = BrokerDialSettings(cfg);
  if (!settings) {
    return core::Fail(settings.error().Wrap("di provideRabbit Dial failed").Wrap("di - provideRabbit Dial failed"));
  }
  // Holds its own copy of the settings, because it is called for every later dial, long after
  // `cfg` may be gone.
  ConnectionFactory factory = [s = *settings]() -> core::Result<std::unique_ptr<Session>> {
    auto session = Session::Dial(s);
    if (!session) return core::Fail(session.error().Wrap("di provideRabbit Dial failed"));
    return session;
  };
  return Connection::Dial(std::move(factory), LoggerConfig{.Logger = std::move(logger)});
}

}  // namespace dbpg::messaging::rabbitmq

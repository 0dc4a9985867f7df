/*
 * Sets up the system logger with file, stdout and, when a broker connection can be had, RabbitMQ
 * outputs. StartLogShipping asks for the connection and either hands it to InitializeSystemLogger
 * or falls back to the two local outputs.
 */
#include "messaging/logs_producer/log_shipping.hpp"

#include "config/constants.hpp"
#include "messaging/rabbitmq/provide_rabbit.hpp"
#include "observability/output_hooks.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::messaging::logs_producer {

std::shared_ptr<hooks::RabbitmqHook> InitializeSystemLogger(const std::string& path, const std::string& service_name,
                                                            std::uint32_t level,
                                                            std::shared_ptr<rabbitmq::Connection> conn,
                                                            std::uint64_t instance_id,
                                                            std::shared_ptr<core::BlockingPool> maintenance) {
  auto publisher = NewLogsPublisher(std::move(conn), remote::SystemLogger());
  // Built apart from the list below because the same hook goes both to the logger and back to the
  // caller, who can read its Pending count.
  auto broker = std::make_shared<hooks::RabbitmqHook>(std::move(publisher), hooks::RoutingKey(service_name));
  observability::InitLogger(
      service_name, instance_id, level,
      {observability::NewFileHook(path, observability::kDefaultMaxLogSize, std::move(maintenance)),
       observability::NewStdoutHook(), broker});
  return broker;
}

void StartLogShipping(const config::Config& cfg, std::uint64_t instance_id,
                      std::shared_ptr<core::BlockingPool> maintenance) {
  auto conn = rabbitmq::provideRabbit(cfg.rabbit_mq, remote::SystemLogger());
  // A failed connection does not stop the start. Both paths move maintenance, so this branch has
  // to return before the second move.
  if (!conn) {
    // Lines still carry the registration's id, without the broker output.
    observability::InitLogger(
        std::string(config::kServiceName), instance_id, cfg.log.lvl,
        {observability::NewFileHook(cfg.log.path, observability::kDefaultMaxLogSize, std::move(maintenance)),
         observability::NewStdoutHook()});
    // Logged only after InitLogger, so that the error goes through the outputs just set up.
    observability::Logger().Errorf("{}", conn.error().What());
    return;
  }
  InitializeSystemLogger(cfg.log.path, std::string(config::kServiceName), cfg.log.lvl, std::move(*conn), instance_id,
                         std::move(maintenance));
}

}  // namespace dbpg::messaging::logs_producer

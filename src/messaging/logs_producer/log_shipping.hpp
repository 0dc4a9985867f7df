#pragma once
// Log shipping to the broker: the system logger's initialisation with the
// broker output, and the start of shipping after registration.

#include <cstdint>
#include <memory>
#include <string>

#include "config/config.hpp"
#include "messaging/hooks/rabbitmq_hook.hpp"
#include "messaging/rabbitmq/connection.hpp"

namespace dbpg::core {
class BlockingPool;
}  // namespace dbpg::core

namespace dbpg::messaging::logs_producer {

// Re-initialises the system logger with the outputs file, standard output and
// broker (in that order) and `instance_id`. Returns the broker output.
std::shared_ptr<hooks::RabbitmqHook> InitializeSystemLogger(const std::string& path, const std::string& service_name,
                                                            std::uint32_t level,
                                                            std::shared_ptr<rabbitmq::Connection> conn,
                                                            std::uint64_t instance_id,
                                                            std::shared_ptr<core::BlockingPool> maintenance = nullptr);

// After a successful registration: the broker connection from the
// rabbit_mq.* settings (dialled on its own thread, never waited for here) and
// the logger with broker shipping and `instance_id`. A setting that cannot be
// used is logged and shipping stays off; the lines carry `instance_id` either way. Rotated log files are pruned and
// compressed on `maintenance`.
void StartLogShipping(const config::Config& cfg, std::uint64_t instance_id,
                      std::shared_ptr<core::BlockingPool> maintenance);

}  // namespace dbpg::messaging::logs_producer

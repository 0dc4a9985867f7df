#pragma once
// The logger output that ships every entry to the broker. Fire never waits:
// the line goes into a bounded backlog that the broker connection's thread
// sends in order. While the broker is away the backlog keeps the newest
// lines; beyond its bounds the oldest are dropped, counted and announced once.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/logs_producer/logs_producer.hpp"
#include "observability/hook.hpp"
#include "observability/line_sink.hpp"

namespace dbpg::messaging::hooks {

struct BacklogLimits {
  std::size_t max_lines = 10000;
  std::size_t max_bytes = 16u << 20;
};

class RabbitmqHook final : public observability::Hook {
 public:
  RabbitmqHook(std::shared_ptr<logs_producer::LogsPublisher> publisher, std::string key, BacklogLimits limits = {});
  ~RabbitmqHook() override;

  // Entries under a context marked with observability::kLogsDisableKey are not shipped.
  core::Result<void> Fire(const observability::Entry& entry) override;
  // Lines not yet handed to the broker.
  [[nodiscard]] std::size_t Pending() const;

  struct Shipper;

 private:
  std::shared_ptr<Shipper> shipper_;
};

// "logstash.<service>.system"
std::string RoutingKey(std::string_view service_name);

}  // namespace dbpg::messaging::hooks

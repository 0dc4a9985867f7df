#pragma once
// Registries: where collectors are registered and from where their values are
// gathered for exposition.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "telemetry/router_prometheus/collector.hpp"

namespace dbpg::telemetry::router_prometheus {

class Registerer {
 public:
  virtual ~Registerer() = default;
  // Fails on an invalid Desc, or one that clashes with a registered one (same
  // name and constant label values, or same name with other label names or
  // help). Nothing of a failing collector is registered.
  virtual core::Result<void> Register(std::shared_ptr<const Collector> collector) = 0;
  // Register, where failing is a start-up bug: throws std::logic_error.
  void MustRegister(std::shared_ptr<const Collector> collector);
};

class Gatherer {
 public:
  virtual ~Gatherer() = default;
  // Families sorted by name, series sorted by labels; an error when collected
  // values are inconsistent (clashing types or help, repeated series, invalid UTF-8).
  [[nodiscard]] virtual core::Result<std::vector<MetricFamily>> Gather() const = 0;
};

class Registry final : public Registerer, public Gatherer {
 public:
  core::Result<void> Register(std::shared_ptr<const Collector> collector) override;
  [[nodiscard]] core::Result<std::vector<MetricFamily>> Gather() const override;

 private:
  struct Dimensions {
    std::string help;
    std::set<std::string> label_names;
  };
  core::Result<void> CheckDesc(const Desc& d, const std::set<std::string>& pending_ids) const;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
  std::set<std::string> desc_ids_;
  std::map<std::string, Dimensions> dims_by_name_;
};

// A registerer that adds `labels` as constant labels to everything registered through it.
std::shared_ptr<Registerer> WrapRegistererWith(Labels labels, std::shared_ptr<Registerer> inner);

// Where metrics land that code registers without naming a registry.
std::shared_ptr<Registerer> DefaultRegisterer();
std::shared_ptr<Gatherer> DefaultGatherer();
void SetDefaultRegistry(std::shared_ptr<Registerer> registerer, std::shared_ptr<Gatherer> gatherer);

}  // namespace dbpg::telemetry::router_prometheus

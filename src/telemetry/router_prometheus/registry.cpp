/*
 * Keeps a set of collectors and turns their output into one sorted, checked list of families.
 * Registration compares descriptors, before any value exists; gathering then checks the values
 * themselves, since a collector may emit something other than what it described. Wrappers add
 * constant labels on both paths, so descriptors and metrics stay in step. A process-wide pair of
 * registerer and gatherer, guarded by its own mutex, serves code that names no registry.
 */
#include "telemetry/router_prometheus/registry.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace dbpg::telemetry::router_prometheus {

namespace {

// Joins variable and constant label names in a set, so their order and the constant values don't
// matter. Descriptors with shard=a and shard=b both yield {shard} and thus agree in dimensions.
std::set<std::string> LabelNames(const Desc& d) {
  std::set<std::string> names(d.variable_labels.begin(), d.variable_labels.end());
  for (const auto& [name, value] : d.const_labels) names.insert(name);
  return names;
}

// Compares name-value pairs one after another; when one list is a prefix of the other, the shorter
// sorts first.
bool LabelsLess(const Metric& a, const Metric& b) {
  return std::lexicographical_compare(a.labels.begin(), a.labels.end(), b.labels.begin(), b.labels.end());
}

// Looks only at neighbours, so it relies on sorted input: metrics ordered by LabelsLess, and the
// labels within each metric ordered by name. Equal entries then stand side by side.
core::Result<void> CheckSeries(const MetricFamily& f) {
  for (std::size_t i = 0; i < f.metrics.size(); ++i) {
    const Metric& m = f.metrics[i];
    for (std::size_t k = 0; k < m.labels.size(); ++k) {
      if (!IsValidUtf8(m.labels[k].second)) {
        return core::Fail(
            fmt::format("metric {}: label {} has a value that is not valid UTF-8", f.name, m.labels[k].first));
      }
      if (k > 0 && m.labels[k].first == m.labels[k - 1].first) {
        return core::Fail(fmt::format("metric {}: label {} appears twice", f.name, m.labels[k].first));
      }
    }
    if (i > 0 && m.labels == f.metrics[i - 1].labels) {
      return core::Fail(fmt::format("metric {} was collected twice with the same label values", f.name));
    }
  }
  return {};
}

core::Result<void> Merge(std::map<std::string, MetricFamily>& by_name, MetricFamily f) {
  // f is copied into the map here, so it is still intact below when the name already exists and
  // its metrics have to be moved over.
  auto [it, inserted] = by_name.try_emplace(f.name, f);
  if (inserted) return {};
  if (it->second.type != f.type || it->second.help != f.help) {
    return core::Fail(fmt::format("metric {} was collected with inconsistent type or help", f.name));
  }
  auto& metrics = it->second.metrics;
  metrics.insert(metrics.end(), std::make_move_iterator(f.metrics.begin()), std::make_move_iterator(f.metrics.end()));
  return {};
}

// Decorates a collector so that its descriptors and its metrics carry the same extra labels.
// Labels are sorted again after each insertion, because the duplicate check in CheckSeries
// compares adjacent names.
class WrappingCollector final : public Collector {
 public:
  WrappingCollector(std::shared_ptr<const Collector> inner, Labels labels)
      : inner_(std::move(inner)), labels_(std::move(labels)) {}

  std::vector<Desc> Describe() const override {
    auto descs = inner_->Describe();
    for (auto& d : descs) {
      d.const_labels.insert(d.const_labels.end(), labels_.begin(), labels_.end());
      SortByName(d.const_labels);
    }
    return descs;
  }

  void Collect(std::vector<MetricFamily>& out) const override {
    // out may already hold families of collectors that ran earlier; remembering its size keeps the
    // extra labels off those.
    const std::size_t first = out.size();
    inner_->Collect(out);
    for (std::size_t i = first; i < out.size(); ++i) {
      for (auto& m : out[i].metrics) {
        m.labels.insert(m.labels.end(), labels_.begin(), labels_.end());
        SortByName(m.labels);
      }
    }
  }

 private:
  std::shared_ptr<const Collector> inner_;
  Labels labels_;
};

class WrappingRegisterer final : public Registerer {
 public:
  WrappingRegisterer(Labels labels, std::shared_ptr<Registerer> inner)
      : labels_(std::move(labels)), inner_(std::move(inner)) {}

  // Wraps and passes on, so nested registerers add up: the collector gets this object's labels
  // first, then those of inner_ if that is a wrapper too.
  core::Result<void> Register(std::shared_ptr<const Collector> collector) override {
    return inner_->Register(std::make_shared<WrappingCollector>(std::move(collector), labels_));
  }

 private:
  Labels labels_;
  std::shared_ptr<Registerer> inner_;
};

// Registerer and gatherer start out as two views of the same Registry, so what is registered by
// default is also gathered by default.
struct Defaults {
  std::mutex mu;
  std::shared_ptr<Registry> registry = std::make_shared<Registry>();
  std::shared_ptr<Registerer> registerer = registry;
  std::shared_ptr<Gatherer> gatherer = registry;
};

Defaults& DefaultState() {
  // Built on first use, which lets static initialisers in other source files register metrics
  // whatever the initialisation order.
  static Defaults d;
  return d;
}

}  // namespace

void Registerer::MustRegister(std::shared_ptr<const Collector> collector) {
  if (auto r = Register(std::move(collector)); !r) throw std::logic_error(r.error().What());
}

// Expects mu_ to be held by the caller. pending_ids holds the ids of the same collector's earlier
// descriptors, which are not in desc_ids_ yet, so a collector that describes one id twice is
// refused as well.
core::Result<void> Registry::CheckDesc(const Desc& d, const std::set<std::string>& pending_ids) const {
  if (auto r = d.Validate(); !r) return r;
  if (desc_ids_.contains(d.Id()) || pending_ids.contains(d.Id())) {
    return core::Fail(fmt::format("duplicate metrics collector registration attempted: {}", d.fq_name));
  }
  if (auto it = dims_by_name_.find(d.fq_name); it != dims_by_name_.end()) {
    if (it->second.help != d.help || it->second.label_names != LabelNames(d)) {
      return core::Fail(fmt::format(
          "a previously registered descriptor with the same fully-qualified name as {} has different label names "
          "or a different help string",
          d.fq_name));
    }
  }
  return {};
}

core::Result<void> Registry::Register(std::shared_ptr<const Collector> collector) {
  if (!collector) return core::Fail("cannot register a missing collector");
  // Describe runs before the lock is taken, so collector code never executes under mu_ here.
  const auto descs = collector->Describe();
  std::lock_guard lock(mu_);
  std::set<std::string> pending;
  // Check every descriptor first and store afterwards: a failure on the third one must not leave
  // the first two recorded.
  for (const auto& d : descs) {
    if (auto r = CheckDesc(d, pending); !r) return r;
    pending.insert(d.Id());
  }
  for (const auto& d : descs) {
    desc_ids_.insert(d.Id());
    // Several descriptors may share a name, differing in constant label values; the first one's
    // dimensions stay as the reference for later checks.
    dims_by_name_.try_emplace(d.fq_name, Dimensions{d.help, LabelNames(d)});
  }
  collectors_.push_back(std::move(collector));
  return {};
}

core::Result<std::vector<MetricFamily>> Registry::Gather() const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    std::lock_guard lock(mu_);
    // Copying the pointers keeps the collectors alive and lets Collect run without the lock, so a
    // slow collector doesn't block Register.
    collectors = collectors_;
  }
  std::vector<MetricFamily> collected;
  for (const auto& c : collectors) c->Collect(collected);
  std::map<std::string, MetricFamily> by_name;
  for (auto& f : collected) {
    // Families without metrics vanish from the result and take no part in the type and help
    // comparison.
    if (f.metrics.empty()) continue;
    if (auto r = Merge(by_name, std::move(f)); !r) return core::Fail(r.error());
  }
  std::vector<MetricFamily> out;
  for (auto& [name, f] : by_name) {
    // The map already orders families by name. Metrics merged from several collectors still need
    // sorting, and CheckSeries depends on it.
    std::sort(f.metrics.begin(), f.metrics.end(), LabelsLess);
    if (auto r = CheckSeries(f); !r) return core::Fail(r.error());
    out.push_back(std::move(f));
  }
  return out;
}

std::shared_ptr<Registerer> WrapRegistererWith(Labels labels, std::shared_ptr<Registerer> inner) {
  SortByName(labels);
  return std::make_shared<WrappingRegisterer>(std::move(labels), std::move(inner));
}

std::shared_ptr<Registerer> DefaultRegisterer() {
  // The returned shared_ptr is a copy, so a registerer in use outlives a concurrent
  // SetDefaultRegistry.
  std::lock_guard lock(DefaultState().mu);
  return DefaultState().registerer;
}

std::shared_ptr<Gatherer> DefaultGatherer() {
  std::lock_guard lock(DefaultState().mu);
  return DefaultState().gatherer;
}

void SetDefaultRegistry(std::shared_ptr<Registerer> registerer, std::shared_ptr<Gatherer> gatherer) {
  // Both pointers change under one lock, but collectors registered earlier are not carried over to
  // the new registerer.
  std::lock_guard lock(DefaultState().mu);
  DefaultState().registerer = std::move(registerer);
  DefaultState().gatherer = std::move(gatherer);
}

}  // namespace dbpg::telemetry::router_prometheus

#pragma once
// A family of series of one metric, one child per combination of variable
// label values, created on first use.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "telemetry/router_prometheus/collector.hpp"

namespace dbpg::telemetry::router_prometheus {

struct Opts {
  std::string name;
  std::string help;
  Labels const_labels;
};

// Child must provide `void Write(Metric&) const`.
template <class Child>
class MetricVec : public Collector {
 public:
  using Factory = std::function<std::shared_ptr<Child>()>;

  MetricVec(const Opts& opts, std::vector<std::string> label_names, MetricType type, Factory make)
      : desc_{opts.name, opts.help, opts.const_labels, std::move(label_names)}, type_(type), make_(std::move(make)) {
    SortByName(desc_.const_labels);
  }

  // The child of these label values (in the order of the label names). A
  // wrong number of values is a programming error: std::invalid_argument.
  std::shared_ptr<Child> WithLabelValues(const std::vector<std::string>& values) {
    if (values.size() != desc_.variable_labels.size()) {
      throw std::invalid_argument(fmt::format("metric {}: expected {} label values, got {}", desc_.fq_name,
                                              desc_.variable_labels.size(), values.size()));
    }
    {
      std::shared_lock lock(mu_);
      if (auto it = children_.find(values); it != children_.end()) return it->second;
    }
    std::unique_lock lock(mu_);
    auto [it, inserted] = children_.try_emplace(values, nullptr);
    if (inserted) it->second = make_();
    return it->second;
  }

  [[nodiscard]] std::vector<Desc> Describe() const override { return {desc_}; }

  void Collect(std::vector<MetricFamily>& out) const override {
    MetricFamily family{desc_.fq_name, desc_.help, type_, {}};
    std::shared_lock lock(mu_);
    for (const auto& [values, child] : children_) {
      Metric m;
      m.labels = desc_.const_labels;
      for (std::size_t i = 0; i < values.size(); ++i) m.labels.emplace_back(desc_.variable_labels[i], values[i]);
      SortByName(m.labels);
      child->Write(m);
      family.metrics.push_back(std::move(m));
    }
    out.push_back(std::move(family));
  }

 private:
  Desc desc_;
  MetricType type_;
  Factory make_;
  mutable std::shared_mutex mu_;
  std::map<std::vector<std::string>, std::shared_ptr<Child>> children_;
};

}  // namespace dbpg::telemetry::router_prometheus

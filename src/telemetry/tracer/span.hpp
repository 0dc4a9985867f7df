#pragma once
// The record of one traced operation. Nothing is exported, so a span only
// gives the request its identity; the record is kept small.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/context.hpp"
#include "core/span.hpp"

namespace dbpg::telemetry::tracer {

enum class SpanKind { Internal, Server, Client, Producer, Consumer };
enum class StatusCode { Unset, Ok, Error };

using AttributeValue = std::variant<std::string, std::int64_t, double, bool>;

struct Attribute {
  std::string key;
  AttributeValue value;
};

class Span;

// Sees every span of a provider when it ends. The service installs none.
class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void OnEnd(const Span& span) = 0;
};

class Span {
 public:
  using Clock = std::chrono::system_clock;

  // ctx must already carry `identity` as its span.
  Span(std::string name, SpanKind kind, core::SpanContext identity, std::optional<core::SpanContext> parent,
       core::Context ctx, std::shared_ptr<SpanProcessor> processor = nullptr);

  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] SpanKind Kind() const { return kind_; }
  [[nodiscard]] const core::SpanContext& SpanContext() const { return identity_; }
  [[nodiscard]] const std::optional<core::SpanContext>& Parent() const { return parent_; }
  // The context the span was started in, with this span as its current span.
  [[nodiscard]] const core::Context& Ctx() const { return ctx_; }

  // Changes after End are ignored.
  void SetName(std::string name);
  void SetAttribute(std::string key, AttributeValue value);
  void SetStatus(StatusCode code, std::string description = {});
  // Fixes the end time and hands the span to the processor, once.
  void End();

  [[nodiscard]] const std::vector<Attribute>& Attributes() const { return attributes_; }
  [[nodiscard]] const AttributeValue* FindAttribute(std::string_view key) const;
  [[nodiscard]] StatusCode Status() const { return status_; }
  [[nodiscard]] const std::string& StatusDescription() const { return status_description_; }
  [[nodiscard]] bool Ended() const { return end_.has_value(); }
  [[nodiscard]] Clock::time_point StartTime() const { return start_; }

 private:
  std::string name_;
  SpanKind kind_;
  core::SpanContext identity_;
  std::optional<core::SpanContext> parent_;
  core::Context ctx_;
  std::vector<Attribute> attributes_;
  StatusCode status_ = StatusCode::Unset;
  std::string status_description_;
  Clock::time_point start_ = Clock::now();
  std::optional<Clock::time_point> end_;
  std::shared_ptr<SpanProcessor> processor_;
};

}  // namespace dbpg::telemetry::tracer

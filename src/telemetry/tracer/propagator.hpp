#pragma once
// Text-map propagators: move the trace context and baggage of a context into
// headers and back.

#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "telemetry/tracer/carrier.hpp"

namespace dbpg::telemetry::tracer {

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  virtual void Inject(const core::Context& ctx, TextMapWriter& carrier) const = 0;
  // ctx with what the carrier holds; ctx itself when it holds nothing valid.
  [[nodiscard]] virtual core::Context Extract(const core::Context& ctx, const TextMapReader& carrier) const = 0;
  [[nodiscard]] virtual std::vector<std::string> Fields() const = 0;
};

// "traceparent" and "tracestate".
std::shared_ptr<const TextMapPropagator> NewTraceContextPropagator();
// "baggage".
std::shared_ptr<const TextMapPropagator> NewBaggagePropagator();
// Runs the given propagators in order.
std::shared_ptr<const TextMapPropagator> NewCompositePropagator(
    std::vector<std::shared_ptr<const TextMapPropagator>> propagators);

}  // namespace dbpg::telemetry::tracer

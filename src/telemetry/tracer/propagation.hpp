#pragma once
// The process-wide propagator and the calls that use it: Extract for incoming
// requests, Inject for outbound calls.

#include <memory>

#include "core/context.hpp"
#include "telemetry/tracer/carrier.hpp"
#include "telemetry/tracer/propagator.hpp"

namespace dbpg::telemetry::tracer {

void SetTextMapPropagator(std::shared_ptr<const TextMapPropagator> propagator);
// Propagates nothing until one is set (InitTracer does).
std::shared_ptr<const TextMapPropagator> GetTextMapPropagator();

// ctx with the trace context and baggage found in headers.
[[nodiscard]] core::Context Extract(const core::Context& ctx, const Headers& headers);
// Writes the trace context and baggage of ctx into headers (replacing those names).
void Inject(const core::Context& ctx, Headers& headers);
void Inject(const core::Context& ctx, TextMapWriter& carrier);

}  // namespace dbpg::telemetry::tracer

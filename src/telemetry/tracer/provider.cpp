/*
 * Starts spans and keeps the process-wide provider behind their tracers. NewRootSpan goes through
 * GetTracer to that provider, and Tracer::Start derives the new span's ids from the span in the
 * given context. The provider is created on first use, and a tracer keeps the one it was made
 * from, so InitTracer has to run before tracers are handed out if they are to use the service's
 * resource.
 */
#include "telemetry/tracer/provider.hpp"

#include <mutex>

#include "telemetry/tracer/ids.hpp"
#include "telemetry/tracer/propagation.hpp"
#include "telemetry/tracer/traceparent.hpp"

namespace dbpg::telemetry::tracer {

namespace {

// mu guards provider; the two accessors below touch the pointer only while holding it.
struct ProviderGlobal {
  std::mutex mu;
  std::shared_ptr<const TracerProvider> provider;
};

ProviderGlobal& Providers() {
  static ProviderGlobal g;
  return g;
}

// A valid parent hands down its trace id, trace state and sampled bit, so an unsampled parent
// gives an unsampled child. An absent or invalid parent starts a new sampled trace.
core::SpanContext ChildOf(const core::SpanContext* parent) {
  core::SpanContext span;
  if (parent != nullptr && parent->IsValid()) {
    span.trace_id = parent->trace_id;
    span.flags = parent->flags & kFlagSampled;
    span.trace_state = parent->trace_state;
  } else {
    span.trace_id = NewTraceId();
    span.flags = kFlagSampled;
  }
  span.span_id = NewSpanId();
  return span;
}

}  // namespace

Tracer::Tracer(std::shared_ptr<const TracerProvider> provider, std::string name)
    : provider_(std::move(provider)), name_(std::move(name)) {}

Span Tracer::Start(const core::Context& ctx, std::string name, SpanKind kind, std::vector<Attribute> attributes) const {
  const core::SpanContext* parent = core::SpanFrom(ctx);
  core::SpanContext identity = ChildOf(parent);
  std::optional<core::SpanContext> parent_copy;
  if (parent != nullptr && parent->IsValid()) parent_copy = *parent;
  // Needs identity intact, so it runs before the constructor call below moves identity away.
  core::Context span_ctx = core::WithSpan(ctx, identity);
  Span span(std::move(name), kind, std::move(identity), std::move(parent_copy), std::move(span_ctx),
            provider_->Processor());
  for (auto& a : attributes) span.SetAttribute(std::move(a.key), std::move(a.value));
  return span;
}

// shared_from_this needs a provider already owned by a shared_ptr; one on the stack would throw
// std::bad_weak_ptr.
Tracer TracerProvider::GetTracer(std::string name) const { return Tracer(shared_from_this(), std::move(name)); }

void SetTracerProvider(std::shared_ptr<const TracerProvider> provider) {
  std::lock_guard lock(Providers().mu);
  Providers().provider = std::move(provider);
}

std::shared_ptr<const TracerProvider> GetTracerProvider() {
  std::lock_guard lock(Providers().mu);
  // Created under the lock, so concurrent first callers share one provider.
  if (!Providers().provider) Providers().provider = std::make_shared<TracerProvider>(DefaultResource());
  return Providers().provider;
}

Tracer GetTracer(std::string name) { return GetTracerProvider()->GetTracer(std::move(name)); }

void InitTracer() {
  // The service's attributes win over whatever the environment says.
  SetTracerProvider(std::make_shared<TracerProvider>(Merge(EnvironmentResource(), newResource())));
  SetTextMapPropagator(NewCompositePropagator({NewTraceContextPropagator(), NewBaggagePropagator()}));
}

Span NewRootSpan(std::string name) { return GetTracer("cmd").Start(core::Context::Background(), std::move(name)); }

}  // namespace dbpg::telemetry::tracer

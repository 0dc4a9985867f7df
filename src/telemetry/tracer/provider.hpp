#pragma once
// The process-wide tracer provider: resource, sampling (follow the parent,
// sample roots) and random ids. No span processor: spans exist only to give
// logs, metrics and outbound calls a shared trace identity.

#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "telemetry/tracer/resource.hpp"
#include "telemetry/tracer/span.hpp"

namespace dbpg::telemetry::tracer {

class TracerProvider;

class Tracer {
 public:
  Tracer(std::shared_ptr<const TracerProvider> provider, std::string name);

  // A span that is a child of ctx's span (same trace id, new span id, the
  // parent's sampled flag), or a new sampled root when ctx has none.
  [[nodiscard]] Span Start(const core::Context& ctx, std::string name, SpanKind kind = SpanKind::Internal,
                           std::vector<Attribute> attributes = {}) const;
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  std::shared_ptr<const TracerProvider> provider_;
  std::string name_;
};

class TracerProvider : public std::enable_shared_from_this<TracerProvider> {
 public:
  explicit TracerProvider(Resource resource, std::shared_ptr<SpanProcessor> processor = nullptr)
      : resource_(std::move(resource)), processor_(std::move(processor)) {}
  [[nodiscard]] Tracer GetTracer(std::string name) const;
  [[nodiscard]] const Resource& GetResource() const { return resource_; }
  [[nodiscard]] const std::shared_ptr<SpanProcessor>& Processor() const { return processor_; }

 private:
  Resource resource_;
  std::shared_ptr<SpanProcessor> processor_;
};

void SetTracerProvider(std::shared_ptr<const TracerProvider> provider);
// A provider with the default resource until InitTracer installs the service's.
std::shared_ptr<const TracerProvider> GetTracerProvider();
// A tracer of the process-wide provider.
Tracer GetTracer(std::string name);

// Installs the provider with the service resource and the W3C trace-context +
// baggage propagator as process-wide defaults. Called once at start-up.
void InitTracer();

// A new root span (tracer "cmd") for the lifetime of the process, e.g. "Run";
// its Ctx() is the base context of everything the service does.
Span NewRootSpan(std::string name);

}  // namespace dbpg::telemetry::tracer

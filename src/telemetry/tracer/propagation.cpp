/*
 * Holds one shared propagator behind a mutex and routes the free Extract and Inject calls to it.
 * The lock covers only the pointer copy, so propagators run outside it and may be called from
 * several threads at once.
 */
#include "telemetry/tracer/propagation.hpp"

#include <mutex>

namespace dbpg::telemetry::tracer {

namespace {

class NoopPropagator final : public TextMapPropagator {
 public:
  void Inject(const core::Context&, TextMapWriter&) const override {}
  core::Context Extract(const core::Context& ctx, const TextMapReader&) const override { return ctx; }
  std::vector<std::string> Fields() const override { return {}; }
};

struct PropagatorGlobal {
  std::mutex mu;
  std::shared_ptr<const TextMapPropagator> propagator = std::make_shared<NoopPropagator>();
};

PropagatorGlobal& Propagators() {
  static PropagatorGlobal g;
  return g;
}

}  // namespace

void SetTextMapPropagator(std::shared_ptr<const TextMapPropagator> propagator) {
  // Null resets to the no-op, so callers of GetTextMapPropagator can dereference without a check.
  if (!propagator) propagator = std::make_shared<NoopPropagator>();
  std::lock_guard lock(Propagators().mu);
  Propagators().propagator = std::move(propagator);
}

std::shared_ptr<const TextMapPropagator> GetTextMapPropagator() {
  std::lock_guard lock(Propagators().mu);
  return Propagators().propagator;
}

core::Context Extract(const core::Context& ctx, const Headers& headers) {
  // The temporary shared_ptr keeps the propagator alive until the call returns, even if another
  // thread replaces it meanwhile.
  return GetTextMapPropagator()->Extract(ctx, HeaderReader(headers));
}

void Inject(const core::Context& ctx, Headers& headers) {
  HeaderWriter writer(headers);
  Inject(ctx, writer);
}

void Inject(const core::Context& ctx, TextMapWriter& carrier) { GetTextMapPropagator()->Inject(ctx, carrier); }

}  // namespace dbpg::telemetry::tracer

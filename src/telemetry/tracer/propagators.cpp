/*
 * Implements propagators for trace context and for baggage, plus one that chains others. Each
 * moves data between a context and carrier headers, leaving the wire formats to the parse and
 * format functions. Missing or invalid input is no error: Inject writes nothing and Extract
 * returns the context it was given. The classes keep no mutable state.
 */
#include "telemetry/tracer/baggage.hpp"
#include "telemetry/tracer/propagator.hpp"
#include "telemetry/tracer/trace_state.hpp"
#include "telemetry/tracer/traceparent.hpp"

namespace dbpg::telemetry::tracer {

namespace {

constexpr const char* kTraceParent = "traceparent";
constexpr const char* kTraceState = "tracestate";
constexpr const char* kBaggage = "baggage";

// Repeated headers of a list-valued field form one list.
std::string JoinValues(const std::vector<std::string_view>& values) {
  std::string out;
  for (std::string_view v : values) {
    if (!out.empty()) out.push_back(',');
    out.append(v);
  }
  return out;
}

class TraceContextPropagator final : public TextMapPropagator {
 public:
  void Inject(const core::Context& ctx, TextMapWriter& carrier) const override {
    const core::SpanContext* span = core::SpanFrom(ctx);
    // Without a valid span no header is touched, so whatever the carrier already holds stays.
    if (span == nullptr || !span->IsValid()) return;
    carrier.Set(kTraceParent, FormatTraceParent(*span));
    if (!span->trace_state.empty()) carrier.Set(kTraceState, span->trace_state);
  }

  core::Context Extract(const core::Context& ctx, const TextMapReader& carrier) const override {
    // Two traceparent headers leave the parent ambiguous: treat as none.
    const auto parents = carrier.Values(kTraceParent);
    // Also covers the absent header, where the list is empty. A tracestate without a usable
    // traceparent is therefore ignored.
    if (parents.size() != 1) return ctx;
    auto span = ParseTraceParent(parents.front());
    if (!span) return ctx;
    // A broken tracestate never costs the parent.
    span->trace_state = ParseTraceState(JoinValues(carrier.Values(kTraceState))).value_or("");
    return core::WithSpan(ctx, std::move(*span));
  }

  std::vector<std::string> Fields() const override { return {kTraceParent, kTraceState}; }
};

class BaggagePropagator final : public TextMapPropagator {
 public:
  void Inject(const core::Context& ctx, TextMapWriter& carrier) const override {
    const Baggage* baggage = BaggageFrom(ctx);
    // An empty list would format to an empty header value, so none is written.
    if (baggage == nullptr || baggage->members.empty()) return;
    carrier.Set(kBaggage, FormatBaggage(*baggage));
  }

  core::Context Extract(const core::Context& ctx, const TextMapReader& carrier) const override {
    const auto values = carrier.Values(kBaggage);
    if (values.empty()) return ctx;
    // Joining comes before parsing, so the size and member limits apply to all baggage headers
    // together, and a key repeated in a later header wins: "a=1" and "a=2" yield a=2.
    auto baggage = ParseBaggage(JoinValues(values));
    // Baggage already in ctx survives when the header is malformed or blank; otherwise the parsed
    // list is stored under the same key, without merging the two.
    if (!baggage || baggage->members.empty()) return ctx;
    return WithBaggage(ctx, std::move(*baggage));
  }

  std::vector<std::string> Fields() const override { return {kBaggage}; }
};

class CompositePropagator final : public TextMapPropagator {
 public:
  explicit CompositePropagator(std::vector<std::shared_ptr<const TextMapPropagator>> parts)
      : parts_(std::move(parts)) {}

  void Inject(const core::Context& ctx, TextMapWriter& carrier) const override {
    // All parts write to the same carrier, so if two set the same header, the later one replaces
    // the earlier value.
    for (const auto& p : parts_) p->Inject(ctx, carrier);
  }

  core::Context Extract(const core::Context& ctx, const TextMapReader& carrier) const override {
    core::Context out = ctx;
    // Each part receives the context the previous one returned, so results add up: the span from
    // one and the baggage from the next end up in the same context.
    for (const auto& p : parts_) out = p->Extract(out, carrier);
    return out;
  }

  // Concatenates the names in the order of the parts; a name that two parts report appears twice.
  std::vector<std::string> Fields() const override {
    std::vector<std::string> out;
    for (const auto& p : parts_) {
      auto f = p->Fields();
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  }

 private:
  std::vector<std::shared_ptr<const TextMapPropagator>> parts_;
};

}  // namespace

std::shared_ptr<const TextMapPropagator> NewTraceContextPropagator() {
  return std::make_shared<TraceContextPropagator>();
}

std::shared_ptr<const TextMapPropagator> NewBaggagePropagator() { return std::make_shared<BaggagePropagator>(); }

std::shared_ptr<const TextMapPropagator> NewCompositePropagator(
    std::vector<std::shared_ptr<const TextMapPropagator>> propagators) {
  return std::make_shared<CompositePropagator>(std::move(propagators));
}

}  // namespace dbpg::telemetry::tracer

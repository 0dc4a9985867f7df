/*
 * Applies changes to a span between its start and its end. Once end_ is set the setters return
 * without effect, so name, attributes and status have to be written before End. End then passes
 * the finished record to the processor, if there is one.
 */
#include "telemetry/tracer/span.hpp"

#include <algorithm>

namespace dbpg::telemetry::tracer {

Span::Span(std::string name, SpanKind kind, core::SpanContext identity, std::optional<core::SpanContext> parent,
           core::Context ctx, std::shared_ptr<SpanProcessor> processor)
    : name_(std::move(name)),
      kind_(kind),
      identity_(std::move(identity)),
      parent_(std::move(parent)),
      ctx_(std::move(ctx)),
      processor_(std::move(processor)) {}

void Span::SetName(std::string name) {
  if (!Ended()) name_ = std::move(name);
}

void Span::SetAttribute(std::string key, AttributeValue value) {
  if (Ended()) return;
  // Linear search by key: writing "a" twice keeps its first position and its last value.
  auto same = std::find_if(attributes_.begin(), attributes_.end(), [&](const auto& a) { return a.key == key; });
  if (same != attributes_.end()) {
    same->value = std::move(value);
  } else {
    attributes_.push_back({std::move(key), std::move(value)});
  }
}

const AttributeValue* Span::FindAttribute(std::string_view key) const {
  auto it = std::find_if(attributes_.begin(), attributes_.end(), [&](const auto& a) { return a.key == key; });
  return it == attributes_.end() ? nullptr : &it->value;
}

void Span::SetStatus(StatusCode code, std::string description) {
  if (Ended()) return;
  // Ok is final; a description belongs to errors only.
  if (status_ == StatusCode::Ok) return;
  status_ = code;
  // Going from Error to Ok or Unset also clears the old description.
  status_description_ = code == StatusCode::Error ? std::move(description) : std::string();
}

void Span::End() {
  if (Ended()) return;
  // Set before OnEnd, so the processor sees a span that has already ended.
  end_ = Clock::now();
  if (processor_) processor_->OnEnd(*this);
}

}  // namespace dbpg::telemetry::tracer

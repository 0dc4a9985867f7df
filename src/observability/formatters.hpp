#pragma once
// The formatter chain of the system logger: three wrappers that each add one
// field and call the next formatter, around the text formatter that renders
// the line.

#include <memory>

#include "observability/entry.hpp"

namespace dbpg::observability {

// Renders `time="..." logLevel=... message=... <other fields sorted by bytes>`.
// Caller fields named time, message or logLevel appear as fields.<name>.
class TextFormatter final : public Formatter {
 public:
  [[nodiscard]] core::Result<std::string> Format(Entry& entry) const override;
};

// Each wrapper keeps the next formatter in its member `Formatter`; inside the
// wrappers that name means the member, so the base is spelt qualified.

// Adds "userId" from an AuthenticationInfo stored in the entry's context.
class WithUserId final : public Formatter {
 public:
  explicit WithUserId(std::shared_ptr<const observability::Formatter> next) : Formatter(std::move(next)) {}
  [[nodiscard]] core::Result<std::string> Format(Entry& entry) const override;
  std::shared_ptr<const observability::Formatter> Formatter;
};

// Adds "traceId": the context's trace id, 32 zeros without a span.
class WithTraceId final : public Formatter {
 public:
  explicit WithTraceId(std::shared_ptr<const observability::Formatter> next) : Formatter(std::move(next)) {}
  [[nodiscard]] core::Result<std::string> Format(Entry& entry) const override;
  std::shared_ptr<const observability::Formatter> Formatter;
};

// Adds "Datetime" (ms since the epoch) unless the entry already has one.
class WithDatetime final : public Formatter {
 public:
  WithDatetime(std::shared_ptr<const observability::Formatter> next, Clock clock)
      : Formatter(std::move(next)), clock_(std::move(clock)) {}
  [[nodiscard]] core::Result<std::string> Format(Entry& entry) const override;
  std::shared_ptr<const observability::Formatter> Formatter;

 private:
  Clock clock_;
};

// WithUserId -> WithTraceId -> WithDatetime -> TextFormatter.
std::shared_ptr<const Formatter> NewFormatterChain(Clock clock);
// The chain on the system clock.
const std::shared_ptr<const Formatter>& DefaultFormatter();

}  // namespace dbpg::observability

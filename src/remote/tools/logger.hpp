#pragma once
// The logger the retry backoff needs: info lines only, so that tests and other
// hosts can hand in their own.

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/context.hpp"

namespace dbpg::remote::tools {

// What the retry backoff needs: info lines.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Info(const core::Context& ctx, std::string message) const = 0;

  template <class... A>
  void InfofWithCtx(const core::Context& ctx, fmt::format_string<A...> f, A&&... a) const {
    Info(ctx, fmt::format(f, std::forward<A>(a)...));
  }
};

// Info lines to the process default logger.
std::shared_ptr<const Logger> DefaultLogger();

}  // namespace dbpg::remote::tools

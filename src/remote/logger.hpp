#pragma once
// The logger interfaces of the platform clients: small subsets of the system
// logger, so that tests and other hosts can hand in their own.

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/context.hpp"
#include "observability/level.hpp"
#include "observability/system_logger.hpp"
#include "remote/tools/logger.hpp"

namespace dbpg::remote {

// The eight context-aware methods the clients log through.
class Logger : public tools::Logger {
 public:
  virtual void Log(const core::Context& ctx, observability::Level level, std::string message) const = 0;
  void Info(const core::Context& ctx, std::string message) const final {
    Log(ctx, observability::Level::Info, std::move(message));
  }

#define DBPG_REMOTE_LOG(Name, Lvl)                                                            \
  template <class... A>                                                                       \
  void Name##fWithCtx(const core::Context& ctx, fmt::format_string<A...> f, A&&... a) const { \
    Log(ctx, Lvl, fmt::format(f, std::forward<A>(a)...));                                     \
  }
  DBPG_REMOTE_LOG(Trace, observability::Level::Trace)
  DBPG_REMOTE_LOG(Debug, observability::Level::Debug)
  DBPG_REMOTE_LOG(Warning, observability::Level::Warning)
  DBPG_REMOTE_LOG(Error, observability::Level::Error)
#undef DBPG_REMOTE_LOG

  template <class... A>
  void InfolnWithCtx(const core::Context& ctx, const A&... a) const {
    Log(ctx, observability::Level::Info, observability::JoinArgs(a...));
  }
  template <class... A>
  void WarninglnWithCtx(const core::Context& ctx, const A&... a) const {
    Log(ctx, observability::Level::Warning, observability::JoinArgs(a...));
  }
  template <class... A>
  void ErrorlnWithCtx(const core::Context& ctx, const A&... a) const {
    Log(ctx, observability::Level::Error, observability::JoinArgs(a...));
  }
};

// Forwards to the process default logger (used when a client is given none).
std::shared_ptr<const Logger> DefaultLogger();

// Forwards to the process-wide system logger.
std::shared_ptr<const Logger> SystemLogger();

}  // namespace dbpg::remote

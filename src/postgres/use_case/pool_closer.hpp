#pragma once
// Closes an operation's pool when the operation ends, on every way out, and
// logs a failure to close with the operation's message and context.

#include <string>

#include "core/context.hpp"
#include "observability/system_logger.hpp"
#include "postgres/service/plugin_service.hpp"

namespace dbpg::postgres::use_case {

class PoolCloser {
 public:
  // An empty `message` ignores close failures.
  PoolCloser(postgres::service::Interface& service, postgres::service::PoolPtr pool, core::Context ctx,
             std::string message)
      : service_(service), pool_(std::move(pool)), ctx_(std::move(ctx)), message_(std::move(message)) {}
  ~PoolCloser() {
    auto closed = service_.CloseConnect(pool_);
    if (!closed && !message_.empty()) {
      observability::Logger().ErrorfWithCtx(ctx_, "{}", closed.error().Wrap(message_).What());
    }
  }
  PoolCloser(const PoolCloser&) = delete;
  PoolCloser& operator=(const PoolCloser&) = delete;

 private:
  postgres::service::Interface& service_;
  postgres::service::PoolPtr pool_;
  core::Context ctx_;
  std::string message_;
};

}  // namespace dbpg::postgres::use_case

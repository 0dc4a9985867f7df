/*
 * Turns the connection fields of a request into a pool that has answered a ping, within a bounded
 * wait. The three public connect methods differ only in the reuse mode and the connection count
 * they hand to connectWithin. That method derives a timed context, runs connect under it and
 * decides which error the caller sees; connect builds the parameters, creates the pool, pings it
 * and closes it again when the ping fails. The methods for types, DSN and SQL only forward to free
 * functions. The members are set once in the constructor and afterwards only read.
 */
#include "postgres/service/plugin_service.hpp"

#include <stdexcept>

#include <boost/asio/this_coro.hpp>

#include "observability/system_logger.hpp"
#include "postgres/driver/pooling/admission.hpp"
#include "postgres/service/connect_params.hpp"
#include "postgres/service/connection_answer.hpp"
#include "postgres/service/dsn.hpp"
#include "postgres/service/type_tables.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::service {

namespace {

// Lives in the unnamed namespace, so the NewPluginService functions are the only way to get one
// and the check of the workers cannot be bypassed.
class pluginService final : public Interface {
 public:
  pluginService(postgres::driver::link::ConnectWorkers workers, std::chrono::steady_clock::duration connect_wait,
                std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache, ConnectSettings settings)
      : workers_(std::move(workers)),
        connect_wait_(connect_wait),
        cache_(std::move(cache)),
        settings_(std::move(settings)) {}

  // Both paths return success; connect still tests the result because the interface allows a
  // failure.
  core::Result<void> CloseConnect(const PoolPtr& pool) override {
    if (pool) pool->Close();
    return {};
  }

  asio::awaitable<core::Result<PoolPtr>> Connect(const core::Context& ctx, const Fields& fields) override {
    co_return co_await connectWithin(ctx, fields, postgres::driver::pooling::Reuse::kShare, 1);
  }
  // The count travels unchanged through connectWithin and connect to the pool's Ping; the other
  // two connect methods pass 1.
  asio::awaitable<core::Result<PoolPtr>> ConnectFor(const core::Context& ctx, const Fields& fields,
                                                    std::size_t connections) override {
    co_return co_await connectWithin(ctx, fields, postgres::driver::pooling::Reuse::kShare, connections);
  }
  asio::awaitable<core::Result<PoolPtr>> ConnectFresh(const core::Context& ctx, const Fields& fields) override {
    co_return co_await connectWithin(ctx, fields, postgres::driver::pooling::Reuse::kFresh, 1);
  }

  // The qualified name is needed in this and the next forwarding methods: an unqualified call
  // would find the method itself and recurse.
  wire::types::ColumnType DetectBaseType(std::string_view type_name) override {
    return postgres::service::DetectBaseType(type_name);
  }
  bool ExcludeType(std::string_view type_name) override { return postgres::service::ExcludeType(type_name); }
  core::Result<std::string> GetDSN(const Fields& connect_fields) override {
    return postgres::service::GetDSN(connect_fields);
  }
  std::string PrepareSql(const Fields& query_fields) override { return postgres::service::PrepareSql(query_fields); }
  std::string Subquery(std::string_view sql) override { return postgres::service::Subquery(sql); }

 private:
  // Creates and pings a pool; when `ctx` ends the attempt is dropped at once.
  asio::awaitable<core::Result<PoolPtr>> connect(const core::Context& ctx, const Fields& fields,
                                                 postgres::driver::pooling::Reuse reuse, std::size_t connections);
  // Connect's wait around connect.
  asio::awaitable<core::Result<PoolPtr>> connectWithin(const core::Context& ctx, const Fields& fields,
                                                       postgres::driver::pooling::Reuse reuse, std::size_t connections);

  postgres::driver::link::ConnectWorkers workers_;
  // Bounds one whole attempt, from reading the fields to the answer of the ping.
  std::chrono::steady_clock::duration connect_wait_;
  // May be null, which is what the three-argument factory passes on by default; it is handed to
  // each pool made here.
  std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache_;
  ConnectSettings settings_;
};

asio::awaitable<core::Result<PoolPtr>> pluginService::connect(const core::Context& ctx, const Fields& fields,
                                                              postgres::driver::pooling::Reuse reuse,
                                                              std::size_t connections) {
  // The pool's own bound on a set-up outlasts the wait, so that the wait's
  // time-out is what a silent server produces here.
  auto params = postgres::service::ConnectParamsOf(fields, settings_);
  if (!params) co_return core::Fail(params.error());  // a field no connection could use
  // ConnectParamsOf sees only fields and settings, so the workers are added here, before the
  // parameters are moved into the pool.
  params->workers = workers_;
  // With the default wait of 20 seconds the pool gets 21, so the context ends first.
  auto pool =
      postgres::driver::pooling::Pool::New(std::move(*params), connect_wait_ + std::chrono::seconds(1), cache_, reuse);
  auto pinged = co_await pool->Ping(ctx, connections);
  if (pinged) co_return pool;
  // The caller receives only an error and could not close the pool itself. A failed close is
  // logged, so that it does not replace the ping's error.
  if (auto closed = CloseConnect(pool); !closed) {
    observability::Logger().Errorf("plugin_service pluginService connect CloseConnect failed: {}",
                                   closed.error().What());
  }
  // Tested before the general case below, which would give a full connection limit the same
  // "connect failed" answer as a refused login.
  if (pinged.error().As<postgres::driver::pooling::ConnectionLimitReached>() != nullptr) {
    co_return core::Fail(*ConnectionAnswer(pinged.error()));
  }
  co_return core::Fail(
      wire::server_errors::MakeError(wire::server_errors::BadRequest("connect failed", pinged.error())));
}

// The order of the checks after connect decides the answer: first the caller's own end, then the
// connection limit, then the time-out, and last whatever connect reported.
asio::awaitable<core::Result<PoolPtr>> pluginService::connectWithin(const core::Context& ctx, const Fields& fields,
                                                                    postgres::driver::pooling::Reuse reuse,
                                                                    std::size_t connections) {
  auto ex = co_await asio::this_coro::executor;
  // Derived from ctx, so the attempt ends with the caller or after connect_wait_, whichever comes
  // first.
  auto wait = ctx.WithTimeout(ex, connect_wait_);
  auto pool = co_await connect(wait, fields, reuse, connections);
  wait.Cancel();  // stops the timer
  if (pool) co_return pool;
  // Asks ctx and not wait: when the caller itself has ended, it gets its own reason and not a
  // connect error.
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  // The wait ended in line for the fields' connection limit.
  if (const auto* se = wire::server_errors::AsServiceError(pool.error()); se != nullptr && se->HttpCode == 503) {
    // Comes before the time-out test because standing in line can use up the wait as well, and the
    // message about credentials would then mislead.
    co_return core::Fail(pool.error().Wrap("connection_service connService Connect Open failed"));
  }
  // Read after Cancel, so this relies on a context keeping the first reason it ended with. The
  // fixed text replaces the error of the pool.
  if (wait.Err() == core::DeadlineExceeded()) co_return core::Fail("bad credentials or connect timeout");
  co_return core::Fail(pool.error().Wrap("connection_service connService Connect Open failed"));
}

}  // namespace

std::shared_ptr<Interface> NewPluginService(postgres::driver::link::ConnectWorkers workers,
                                            std::chrono::steady_clock::duration connect_wait,
                                            std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache,
                                            ConnectSettings settings) {
  // Checked once at construction, so connect can pass the workers on without looking. A null cache
  // is accepted.
  if (!workers.resolver || !workers.logins || !workers.cancels) {
    throw std::invalid_argument("plugin_service NewPluginService: connect workers is nil!");
  }
  return std::make_shared<pluginService>(std::move(workers), connect_wait, std::move(cache), std::move(settings));
}

std::shared_ptr<Interface> NewPluginService(postgres::driver::link::ConnectWorkers workers,
                                            std::chrono::steady_clock::duration connect_wait,
                                            std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache) {
  return NewPluginService(std::move(workers), connect_wait, std::move(cache), ConnectSettings{});
}

}  // namespace dbpg::postgres::service

#pragma once
// Shared helpers of the tests that talk to the sandbox PostgreSQL server
// (scripts/pg_sandbox.sh prints its address as DBPG_TEST_PG_* variables).

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "postgres/driver/link/cancel_request.hpp"
#include "postgres/driver/link/connect_workers.hpp"
#include "postgres/driver/pooling/rows.hpp"
#include "postgres/service/fields.hpp"
#include "postgres/service/plugin_service.hpp"
#include "support/coro.hpp"
#include "support/silent_listener.hpp"
#include "support/tcp_proxy.hpp"
#include "wire/server_errors/service_error.hpp"

namespace dbpg::testing {

// The lookup, login and cancel threads of the test process, as the service's
// wiring builds them once.
inline const postgres::driver::link::ConnectWorkers& TestWorkers() {
  static const auto workers = postgres::driver::link::ConnectWorkers::New();
  return workers;
}

// Runs a coroutine that uses a connection cache, whose idle timer keeps a
// loop busy: the loop stops once the coroutine ends.
template <class F>
void RunStopping(F make) {
  RunCo(std::move(make), kRunLimit, AfterDone::kStop);
}

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

inline bool HaveServer() { return !Env("DBPG_TEST_PG_HOST").empty(); }

#define DBPG_REQUIRE_SERVER() \
  if (!::dbpg::testing::HaveServer()) GTEST_SKIP() << "DBPG_TEST_PG_HOST not set; run scripts/pg_sandbox.sh start"

// A failure as the client sees it: "status message | source", with the
// fields a validation error names ("status message {ns:rule,…} | source").
inline std::string Answer(const core::Error& err) {
  const auto* se = wire::server_errors::AsServiceError(err);
  if (se == nullptr) return "500 " + err.What();
  std::string out = std::to_string(se->HttpCode) + " " + se->Message;
  if (se->Errors) {
    out += " {";
    for (const auto& [ns, field] : *se->Errors) out += ns + ":" + field.Key + ",";
    out += "}";
  }
  return out + " | " + (se->SourceError ? se->SourceError.What() : "");
}
// "ok", or the failure as the client sees it.
template <class T>
std::string Answer(const core::Result<T>& r) {
  return r ? "ok" : Answer(r.error());
}

inline postgres::service::Fields ConnectFields(std::string database = Env("DBPG_TEST_PG_DB")) {
  return {{"host", Env("DBPG_TEST_PG_HOST"), std::nullopt},
          {"port", Env("DBPG_TEST_PG_PORT"), std::nullopt},
          {"login", Env("DBPG_TEST_PG_USER"), std::nullopt},
          {"password", Env("DBPG_TEST_PG_PASSWORD"), std::nullopt},
          {"database", std::move(database), std::nullopt}};
}

inline void SetField(postgres::service::Fields& fields, const std::string& name, std::string value) {
  for (auto& f : fields) {
    if (f.Name == name) f.Value = std::move(value);
  }
}

// Runs statements one by one on the test database (or `database`), failing the test on an error.
inline void Exec(const std::vector<std::string>& statements, const std::string& database = Env("DBPG_TEST_PG_DB")) {
  RunCo([&]() -> boost::asio::awaitable<void> {
    core::Context ctx;
    auto pool = co_await postgres::service::NewPluginService(dbpg::testing::TestWorkers())
                    ->Connect(ctx, ConnectFields(database));
    EXPECT_TRUE(pool) << pool.error().What();
    if (!pool) co_return;
    for (const auto& sql : statements) {
      auto rows = co_await (*pool)->Query(ctx, sql);
      EXPECT_TRUE(rows) << sql << ": " << rows.error().What();
      if (!rows) continue;
      // g++ 12 evaluates a co_await inside && eagerly: keep it out of conditions.
      while (true) {
        auto next = co_await rows->Next(ctx);
        if (!next.value_or(false)) break;
      }
    }
    (*pool)->Close();
  });
}

// A database of its own for one test suite, dropped at its end.
class ScratchDatabase {
 public:
  explicit ScratchDatabase(std::string name) : name_(std::move(name)) {
    Exec({"drop database if exists " + name_ + " with (force)", "create database " + name_});
  }
  ~ScratchDatabase() { Exec({"drop database if exists " + name_ + " with (force)"}); }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// One value of the first row of `sql`.
inline boost::asio::awaitable<core::Result<std::string>> QueryOne(postgres::driver::pooling::Pool& pool,
                                                                  const core::Context& ctx, std::string sql) {
  auto rows = co_await pool.Query(ctx, std::move(sql));
  if (!rows) co_return core::Fail(rows.error());
  auto next = co_await rows->Next(ctx);
  if (!next) co_return core::Fail(next.error());
  if (!*next) co_return core::Fail("no row");
  auto v = rows->Value(0);
  co_return v ? std::string(*v) : std::string("NULL");
}

// Whether a backend still exists, seen from another connection.
inline boost::asio::awaitable<bool> BackendAlive(postgres::driver::pooling::Pool& observer, const std::string& pid) {
  auto n = co_await QueryOne(observer, core::Context(), "select count(*) from pg_stat_activity where pid = " + pid);
  co_return n.value_or("?") != "0";
}

// Polls until the backend is gone; a bound against hanging, not a speed check.
inline boost::asio::awaitable<bool> BackendGone(postgres::driver::pooling::Pool& observer, const std::string& pid) {
  for (int i = 0; i < 100; ++i) {
    if (!co_await BackendAlive(observer, pid)) co_return true;
    co_await Sleep(std::chrono::milliseconds(100));
  }
  co_return false;
}

}  // namespace dbpg::testing

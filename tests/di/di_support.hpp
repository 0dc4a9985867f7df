#pragma once
// The whole HTTP server, wired as in production, on a loopback port of its
// own; a raw HTTP/1.1 client that sees the chunked framing; libpq helpers for
// fixtures in a schema of the test's own.

#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "config/config.hpp"
#include "core/blocking_pool.hpp"
#include "core/context.hpp"
#include "di/connection_reuse.hpp"
#include "di/server_deps.hpp"
#include "http_server/http_server.hpp"
#include "observability/system_logger.hpp"
#include "postgres/driver/link/cancel_request.hpp"
#include "postgres/driver/link/connect_workers.hpp"
#include "support/http_client.hpp"
#include "support/io_threads.hpp"

namespace dbpg::di::testing {

using namespace std::chrono_literals;

// Upper bound for waits that must end; never a speed requirement.
inline constexpr auto kPatience = 30s;

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

inline bool HaveServer() { return !Env("DBPG_TEST_PG_HOST").empty(); }

#define DBPG_DI_REQUIRE_SERVER() \
  if (!::dbpg::di::testing::HaveServer()) GTEST_SKIP() << "DBPG_TEST_PG_HOST not set; run scripts/pg_sandbox.sh start"

// The process's one server: every metric registers once per process.
class App : public ::testing::Environment {
 public:
  static std::uint16_t Port() { return port_; }
  // The cache handed to the server, as Run hands it in.
  static const std::shared_ptr<postgres::driver::pooling::ConnectionCache>& Connections() { return connections_; }

  void SetUp() override {
    // A folder of this run's own: two runs at once never share a log file.
    char dir[] = "/tmp/dbpg-di-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    log_dir_ = dir;
    observability::DefaultSystemLoggerInit(log_dir_ + "/database-postgres.log", "database-postgres", 4);
    config::Config cfg;
    cfg.SetDefaults();
    http_server::Options options;
    options.server.host = "127.0.0.1";
    options.server.port = 0;
    options.log_with_response = false;
    connections_ = di::ConnectionReuse(cfg);
    options.deps = di::ServerDeps(cfg, workers_, connections_);
    server_ = http_server::NewServer(options, loop_.io(), blocking_);
    auto server = server_;
    auto promise = std::make_shared<std::promise<void>>();
    started_ = promise->get_future();
    auto start = [server, promise]() -> boost::asio::awaitable<void> {
      (void)co_await server->Start(core::Context::Background());
      promise->set_value();
    };
    boost::asio::co_spawn(loop_.io(), std::move(start), boost::asio::detached);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (server_->BoundPort() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    port_ = server_->BoundPort();
  }

  void TearDown() override {
    auto server = server_;
    auto ex = loop_.io().get_executor();
    auto stop = [server, ex]() -> boost::asio::awaitable<void> {
      (void)co_await server->Shutdown(core::Context::Background().WithTimeout(ex, kPatience));
    };
    boost::asio::co_spawn(loop_.io(), std::move(stop), boost::asio::detached);
    started_.wait_for(kPatience);
    loop_.Stop();
    connections_->Close();
    server_.reset();
    connections_.reset();
    workers_.cancels->Finish();
    blocking_->Stop();
    std::error_code ignored;
    std::filesystem::remove_all(log_dir_, ignored);
  }

 private:
  static inline std::uint16_t port_ = 0;
  dbpg::testing::IoThreads loop_{2};
  std::shared_ptr<core::BlockingPool> blocking_ = std::make_shared<core::BlockingPool>(1);
  postgres::driver::link::ConnectWorkers workers_ = postgres::driver::link::ConnectWorkers::New();
  static inline std::shared_ptr<postgres::driver::pooling::ConnectionCache> connections_;
  std::shared_ptr<http::Server> server_;
  std::future<void> started_;
  std::string log_dir_;
};

using dbpg::testing::Response;

// A client of the App with the test's receive time limit.
class Client : public dbpg::testing::RawClient {
 public:
  explicit Client(std::uint16_t port = App::Port()) : RawClient(port, kPatience) {}

  bool Send(std::string_view method, std::string_view target, std::string_view body = {}) {
    const std::string_view headers = method == "POST" ? "Content-Type: application/json\r\n" : "";
    return RawClient::Send(dbpg::testing::RequestText(method, target, body, headers));
  }
};

// One request on a fresh connection; a failed exchange is a response with status 0.
inline Response Fetch(std::string_view method, std::string_view target, std::string_view body = {}) {
  Client c;
  if (!c.Send(method, target, body)) return {};
  return c.Read().value_or(Response{});
}

inline Response Post(std::string_view target, const boost::json::value& body) {
  return Fetch("POST", target, boost::json::serialize(body));
}

inline boost::json::value Parse(std::string_view text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  EXPECT_FALSE(ec) << "not JSON: " << text;
  return v;
}

inline boost::json::object Field(std::string name, std::string value) {
  return {{"name", std::move(name)}, {"value", std::move(value)}, {"multi_value", nullptr}};
}

// Connection fields of the sandbox server; `password` replaces the real one when given.
inline boost::json::array ConnectFields(std::optional<std::string> password = std::nullopt,
                                        std::string port = Env("DBPG_TEST_PG_PORT")) {
  return {Field("host", Env("DBPG_TEST_PG_HOST")), Field("port", std::move(port)),
          Field("login", Env("DBPG_TEST_PG_USER")), Field("password", password.value_or(Env("DBPG_TEST_PG_PASSWORD"))),
          Field("database", Env("DBPG_TEST_PG_DB"))};
}

inline boost::json::array SqlField(std::string sql) { return {Field("sql", std::move(sql))}; }

// A plain libpq session for fixtures and for looking at the server from outside.
class Pg {
 public:
  Pg() {
    const std::string host = Env("DBPG_TEST_PG_HOST"), port = Env("DBPG_TEST_PG_PORT"), user = Env("DBPG_TEST_PG_USER"),
                      password = Env("DBPG_TEST_PG_PASSWORD"), db = Env("DBPG_TEST_PG_DB");
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), user.c_str(), password.c_str(), db.c_str(), "disable", nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << "libpq connect: " << PQerrorMessage(conn_);
  }
  ~Pg() { PQfinish(conn_); }
  Pg(const Pg&) = delete;
  Pg& operator=(const Pg&) = delete;

  // Rows of the last statement in `sql`, each value as text ("" for NULL).
  std::vector<std::vector<std::string>> Query(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    PGresult* res = PQexec(conn_, sql.c_str());
    const auto st = PQresultStatus(res);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(res);
    } else {
      for (int r = 0; r < PQntuples(res); ++r) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < PQnfields(res); ++c) row.emplace_back(PQgetvalue(res, r, c));
      }
    }
    PQclear(res);
    return rows;
  }

 private:
  PGconn* conn_ = nullptr;
};

// A schema of the suite's own, dropped at its end.
class Schema {
 public:
  explicit Schema(std::string prefix) : name_(prefix + "_" + std::to_string(::getpid())) {
    pg_.Query("drop schema if exists " + name_ + " cascade; create schema " + name_);
  }
  ~Schema() { pg_.Query("drop schema if exists " + name_ + " cascade"); }
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  [[nodiscard]] const std::string& Name() const { return name_; }
  void Exec(const std::string& sql) { pg_.Query(sql); }

 private:
  Pg pg_;
  std::string name_;
};

inline ::testing::Environment* const kApp = ::testing::AddGlobalTestEnvironment(new App);

}  // namespace dbpg::di::testing

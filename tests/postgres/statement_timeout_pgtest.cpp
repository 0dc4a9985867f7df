// The operator's bound on every statement: a statement past it ends with the
// server's error (SQLSTATE 57014) on every route that runs one, load-data
// with its error line; without the bound a long statement runs to its end.

#include "pg_env.hpp"
#include "postgres/driver/link/server_error.hpp"
#include "postgres/use_case/use_case.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::use_case {
namespace {

using testing::RunCo;

std::shared_ptr<useCase> WithTimeout(std::chrono::milliseconds timeout) {
  return NewUseCase(postgres::service::NewPluginService(testing::TestWorkers(), postgres::service::kConnectWait,
                                                        nullptr, {.session = {.statement_timeout = timeout}}));
}

wire::types::List<wire::types::FieldValue> Sql(std::string sql) {
  return std::vector<wire::types::FieldValue>{{"sql", std::move(sql), std::nullopt}};
}

// The SQLSTATE of the server's error in a failure, also when it is the
// source of the answer the route gives; the failure's text when there is none.
std::string Code(const core::Error& err) {
  const auto* server = driver::link::AsServerError(err);
  if (const auto* answer = wire::server_errors::AsServiceError(err); server == nullptr && answer != nullptr) {
    server = driver::link::AsServerError(answer->SourceError);
  }
  return server != nullptr ? server->Code : err.What();
}

// "ok", or the failure's Code.
template <class T>
std::string Outcome(const core::Result<T>& r) {
  return r ? "ok" : Code(r.error());
}

class StatementTimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { DBPG_REQUIRE_SERVER(); }
};

TEST_F(StatementTimeoutTest, AStatementPastTheTimeoutEndsWithTheServersErrorOnEveryRoute) {
  auto use_case = WithTimeout(1s);
  RunCo([&]() -> asio::awaitable<void> {
    const auto fields = testing::ConnectFields();
    struct Case {
      const char* route;
      std::function<asio::awaitable<std::string>()> run;
    };
    const Case cases[] = {
        {"get-rows",
         [&]() -> asio::awaitable<std::string> {
           const wire::plugin_client::GetRowsRequest req{fields, Sql("select pg_sleep(3)"), 0, 0, "", {}};
           co_return Outcome(co_await use_case->GetRows(core::Context(), req));
         }},
        // The wrapped statement plans it only; this one runs as written.
        {"get-columns",
         [&]() -> asio::awaitable<std::string> {
           const wire::plugin_client::GetColumnsRequest req{fields, Sql("explain analyze select pg_sleep(3)")};
           co_return Outcome(co_await use_case->GetColumns(core::Context(), req));
         }},
        {"load-data",
         [&]() -> asio::awaitable<std::string> {
           const wire::plugin_client::LoadDataRequest req{fields, Sql("select pg_sleep(3)"), std::nullopt, 0};
           auto channels = co_await use_case->LoadData(core::Context(), req);
           auto err = co_await channels.errors->Receive(core::Context());
           co_return err ? Code(*err) : std::string("no error line");
         }},
    };
    for (const auto& c : cases) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(co_await c.run(), "57014") << c.route;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << c.route;
    }
  });
}

TEST_F(StatementTimeoutTest, WithoutTheTimeoutALongStatementRunsToItsEnd) {
  auto use_case = WithTimeout(0ms);
  RunCo([&]() -> asio::awaitable<void> {
    const wire::plugin_client::GetRowsRequest req{
        testing::ConnectFields(), Sql("select pg_sleep(3)::text as slept"), 0, 0, "", {}};
    EXPECT_EQ(Outcome(co_await use_case->GetRows(core::Context(), req)), "ok");
  });
}

}  // namespace
}  // namespace dbpg::postgres::use_case

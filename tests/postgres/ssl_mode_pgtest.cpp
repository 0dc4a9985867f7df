// The `ssl` field against a cluster with TLS (scripts/pg_tls_sandbox.sh: a
// certificate for DNS:localhost signed by a throwaway CA) and the one without.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "pg_env.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "postgres/service/dsn.hpp"
#include "postgres/use_case/use_case.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {
namespace {

using testing::Env;
using testing::RunCo;
using wire::plugin_client::RowValue;
using Fields = std::vector<wire::types::FieldValue>;

// Fields of the TLS cluster reached as `host`.
Fields TlsFields(const std::string& host, const std::string& ssl) {
  return {{"host", host, std::nullopt},
          {"port", Env("DBPG_TEST_PGTLS_PORT"), std::nullopt},
          {"login", Env("DBPG_TEST_PGTLS_USER"), std::nullopt},
          {"password", Env("DBPG_TEST_PGTLS_PASSWORD"), std::nullopt},
          {"database", Env("DBPG_TEST_PGTLS_DB"), std::nullopt},
          {"ssl", ssl, std::nullopt}};
}

// Fields of the cluster without TLS.
Fields PlainFields(const std::string& ssl) {
  auto fields = testing::ConnectFields();
  fields.push_back({"ssl", ssl, std::nullopt});
  return fields;
}

// Sets a variable for the test's duration.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SslModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBPG_REQUIRE_SERVER();
    if (Env("DBPG_TEST_PGTLS_HOST").empty())
      GTEST_SKIP() << "DBPG_TEST_PGTLS_HOST not set; run scripts/pg_tls_sandbox.sh";
  }

  // A use case whose service checks servers against `ca`, keeping connections in `cache`.
  static std::shared_ptr<useCase> UseCase(const std::string& ca,
                                          std::shared_ptr<postgres::driver::pooling::ConnectionCache> cache = nullptr) {
    return NewUseCase(postgres::service::NewPluginService(testing::TestWorkers(), postgres::service::kConnectWait,
                                                          std::move(cache), {.ssl = {.root_cert = ca}}));
  }

  // Whether the session that serves a get-rows request of `fields` runs over TLS.
  static asio::awaitable<core::Result<bool>> SslInUse(useCase& uc, const Fields& fields) {
    wire::plugin_client::GetRowsRequest req{
        fields,
        std::vector<wire::types::FieldValue>{
            {"sql", "select ssl from pg_stat_ssl where pid = pg_backend_pid()", std::nullopt}},
        0,
        0,
        "",
        {}};
    auto r = co_await uc.GetRows(core::Context(), req);
    if (!r) co_return core::Fail(r.error());
    if (!r->Rows || r->Rows->size() != 1) co_return core::Fail("not one row");
    co_return *r->Rows->front().Find("ssl") == RowValue::Bool(true);
  }

  const std::string ca_ = Env("DBPG_TEST_PGTLS_CA");
  const std::string other_ca_ = Env("DBPG_TEST_PGTLS_OTHER_CA");
};

// check-connection proves the mode, and a request then runs with it. The
// process environment names the wrong CA and no TLS at all: neither reaches a
// request.
TEST_F(SslModeTest, ModesAgainstServersWithAndWithoutTls) {
  ScopedEnv mode("PGSSLMODE", "disable");
  ScopedEnv root("PGSSLROOTCERT", other_ca_);
  struct Case {
    const char* what;
    Fields fields;
    std::string ca;              // the service's CA file
    std::optional<bool> tls;     // the session runs over TLS; nullopt: fails
    std::string error;           // part of the 400's error text
    bool invalid_field = false;  // a validation error instead
  };
  const Case cases[] = {
      {"verify-full, right CA", TlsFields("localhost", "Verify-Full"), ca_, true, ""},
      {"verify-full, unrelated CA", TlsFields("localhost", "verify-full"), other_ca_, std::nullopt,
       "certificate verify failed"},
      {"verify-full, host not in the certificate", TlsFields("127.0.0.1", "verify-full"), ca_, std::nullopt,
       "does not match host name \"127.0.0.1\""},
      {"verify-ca does not check the host", TlsFields("127.0.0.1", "verify-ca"), ca_, true, ""},
      {"verify-full, CA file missing", TlsFields("localhost", "verify-full"), "/nonexistent/ca.crt", std::nullopt,
       "/nonexistent/ca.crt"},
      {"require checks no certificate", TlsFields("localhost", "require"), other_ca_, true, ""},
      {"require, server without TLS", PlainFields("require"), ca_, std::nullopt, "server does not support SSL"},
      {"disabled: TLS when offered", TlsFields("localhost", "disabled"), other_ca_, true, ""},
      {"empty: TLS when offered", TlsFields("localhost", ""), other_ca_, true, ""},
      {"disabled: plain when refused", PlainFields(" DISABLED "), ca_, false, ""},
      {"disable", TlsFields("localhost", "disable"), ca_, false, ""},
      {"prefer", TlsFields("localhost", "prefer"), ca_, true, ""},
      {"unknown mode", PlainFields("verify_full"), ca_, std::nullopt, "", true},
  };
  RunCo([&]() -> asio::awaitable<void> {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto uc = UseCase(c.ca);
      const wire::plugin_client::ConnectRequest req{c.fields};
      auto checked = co_await uc->CheckConnection(core::Context(), req);
      EXPECT_EQ(checked.has_value(), c.tls.has_value()) << (checked ? "" : checked.error().What());
      if (!checked) {
        const auto* se = wire::server_errors::AsServiceError(checked.error());
        EXPECT_TRUE(se && se->HttpCode == 400);
        if (!se) continue;
        if (c.invalid_field) {
          EXPECT_EQ(se->Type, "validation error");
          const wire::server_errors::ValidationErrors want{
              {"connect_fields.5.value",
               {"connect_fields.5.value", "oneof", "disabled disable allow prefer require verify-ca verify-full"}}};
          EXPECT_EQ(se->Errors, want);
        } else {
          EXPECT_EQ(se->Message, "connect failed");
          EXPECT_NE(se->SourceError.What().find(c.error), std::string::npos) << se->SourceError.What();
        }
        continue;
      }
      if (!c.tls) continue;
      auto tls = co_await SslInUse(*uc, c.fields);
      EXPECT_TRUE(tls.has_value()) << (tls ? "" : tls.error().What());
      EXPECT_EQ(tls.value_or(!*c.tls), *c.tls);
    }
  });
}

// Kept connections are told apart by mode: a request that asks for TLS never
// gets the plain connection an earlier request left idle.
TEST_F(SslModeTest, RequireIsNotServedByAKeptPlainConnection) {
  auto cache = postgres::driver::pooling::ConnectionCache::New();
  auto uc = UseCase(ca_, cache);
  RunCo(
      [&]() -> asio::awaitable<void> {
        auto plain = co_await SslInUse(*uc, TlsFields("localhost", "disable"));
        EXPECT_EQ(plain.value_or(true), false);
        const auto before = cache->Counts();
        auto again = co_await SslInUse(*uc, TlsFields("localhost", "disable"));
        EXPECT_EQ(again.value_or(true), false);
        EXPECT_GT(cache->Counts().reused, before.reused);  // the same fields do reuse it
        EXPECT_EQ(cache->Counts().opened_tls, 0u);

        auto tls = co_await SslInUse(*uc, TlsFields("localhost", "require"));
        EXPECT_EQ(tls.value_or(false), true);
        EXPECT_GT(cache->Counts().opened_tls, 0u);
        cache->Close();
      },
      testing::kRunLimit, testing::AfterDone::kStop);  // the cache's idle timer would hold the loop
}

// The URL of get-dsn names the mode, and psql connects with it as the service does.
TEST_F(SslModeTest, GetDsnCarriesTheMode) {
  auto uc = UseCase(ca_);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto dsn = uc->GetDsn({TlsFields(host, "VERIFY-FULL")});
    ASSERT_TRUE(dsn);
    const std::string password = postgres::service::QueryEscape(Env("DBPG_TEST_PGTLS_PASSWORD"));
    const std::string credentials = Env("DBPG_TEST_PGTLS_USER") + ":" + password + "@";
    // The password reaches psql through its environment, never a command line.
    std::string url = dsn->DSN;
    const auto at = url.find(credentials);
    ASSERT_NE(at, std::string::npos);
    url.replace(at, credentials.size(), Env("DBPG_TEST_PGTLS_USER") + "@");
    EXPECT_EQ(url, "postgres://" + Env("DBPG_TEST_PGTLS_USER") + "@" + host + ":" + Env("DBPG_TEST_PGTLS_PORT") + "/" +
                       Env("DBPG_TEST_PGTLS_DB") + "?client_encoding=UTF8&sslmode=verify-full");
    ScopedEnv pw("PGPASSWORD", Env("DBPG_TEST_PGTLS_PASSWORD"));
    ScopedEnv root("PGSSLROOTCERT", ca_);
    std::string out;
    const std::string command =
        "PGCONNECT_TIMEOUT=10 psql -X -A -t -c "
        "'select ssl from pg_stat_ssl where pid = pg_backend_pid()' '" +
        url + "' 2>&1";
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
      ::pclose(p);
    }
    if (std::string(host) == "localhost") {
      EXPECT_EQ(out, "t\n");
    } else {
      EXPECT_NE(out.find("does not match host name"), std::string::npos) << out;
    }
  }
  // The form's default adds nothing to the URL.
  auto plain = uc->GetDsn({TlsFields("localhost", "disabled")});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->DSN.ends_with("?client_encoding=UTF8"));
}

}  // namespace
}  // namespace dbpg::postgres::use_case

// The service started with every libpq variable of the environment set, a
// ~/.pgpass and a service file: none of it reaches a request's connection.
// A request without its credentials is refused; a complete one gets a
// session with the server's own settings and the service's name.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pg_observer.hpp"
#include "program.hpp"
#include "support/http_client.hpp"

namespace dbpg::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Values go into the JSON as they are, without escaping, so neither a field nor the statement may
// hold a double quote or a backslash; the query below uses single quotes. A pair port, 5432
// becomes {"name":"port","value":"5432"}, and a field left out of the map is left out of the
// request altogether.
std::string Body(const std::map<std::string, std::string>& fields, const std::string& sql) {
  std::string connect;
  for (const auto& [name, value] : fields) {
    // The comma goes before each element but the first, so an empty map still gives a valid empty
    // array.
    if (!connect.empty()) connect += ',';
    connect += R"({"name":")" + name + R"(","value":")" + value + R"("})";
  }
  return R"({"connect_fields":[)" + connect + R"(],"query_fields":[{"name":"sql","value":")" + sql +
         R"("}],"limit":10,"offset":0})";
}

// GoogleTest builds a new fixture object for each test, so the tests never share a directory, a
// log or a planted file.
class ProcessEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/dbpg-e2e-env-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a leftover file cannot fail a test whose
    // checks passed.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // mode changes. Mode 0600 matters for .pgpass: libpq ignores a password file that group or
  // others can access, and the planted one would then prove nothing.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
    ::chmod((dir_ + "/" + name).c_str(), 0600);
  }

  std::string dir_;
};

// Each incomplete request leaves out a value that the environment offers, so a 400 shows that the
// gap was not filled from there. The complete request then shows that the session settings were
// not taken over either.
TEST_F(ProcessEnvironment, NoVariableOrFileOfTheProcessReachesARequest) {
  if (Env("DBPG_TEST_PG_HOST").empty()) GTEST_SKIP() << "DBPG_TEST_PG_HOST not set";
  const std::string host = Env("DBPG_TEST_PG_HOST"), port = Env("DBPG_TEST_PG_PORT"), user = Env("DBPG_TEST_PG_USER"),
                    password = Env("DBPG_TEST_PG_PASSWORD"), db = Env("DBPG_TEST_PG_DB");
  // Each would lend a request the operator's login, or change its session, or make it fail.
  Write(".pgpass", "*:*:*:*:" + password + "\n");
  // This search_path differs from the one in PGOPTIONS, so a wrong value in the response tells
  // which source got through.
  Write("pg_service.conf", "[dbpg_leak]\noptions=-c search_path=from_service\n");
  // HOME is set besides PGPASSFILE because libpq looks for ~/.pgpass when no other password file
  // is named.
  const std::map<std::string, std::string> pg_env = {
      {"HOME", dir_},
      {"PGPASSFILE", dir_ + "/.pgpass"},
      {"PGHOST", host},
      {"PGPORT", port},
      {"PGUSER", user},
      {"PGPASSWORD", password},
      {"PGDATABASE", db},
      {"PGOPTIONS", "-c search_path=from_env"},
      {"PGAPPNAME", "from_env"},
      {"PGSERVICEFILE", dir_ + "/pg_service.conf"},
      {"PGSERVICE", "dbpg_leak"},
      {"PGGSSENCMODE", "require"},
      {"PGTARGETSESSIONATTRS", "standby"},
      {"PGSSLMODE", "require"},
      {"PGCLIENTENCODING", "LATIN1"},
      {"PGGEQO", "off"},
      {"PGDATESTYLE", "German"},
      {"PGCONNECT_TIMEOUT", "1"},
  };
  std::map<std::string, std::string> env = pg_env;
  const int http_port = FreePort();
  env["KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT"] = std::to_string(http_port);
  env["KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH"] = dir_ + "/service.log";
  env["KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL"] = "http://127.0.0.1:1";
  Child child(Launch{{"run"}, env, ""});
  // The service needs a moment to listen, so this polls every 50 ms for up to 30 s.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       !HttpGet(http_port, "/api/health-check") && std::chrono::steady_clock::now() < until;) {
    // A child that died during its start fails the test at once, with its error output, instead of
    // using up the 30 s.
    ASSERT_TRUE(child.Running()) << child.Err();
    std::this_thread::sleep_for(50ms);
  }

  const std::map<std::string, std::string> complete = {
      {"host", host}, {"port", port}, {"login", user}, {"password", password}, {"database", db}};
  // Works on a copy, so the cases cannot affect each other.
  auto without = [&](const std::string& name) {
    auto fields = complete;
    fields.erase(name);
    return fields;
  };
  // An empty value keeps the field in the request, which is a different input from leaving it out.
  auto with = [&](const std::string& name, const std::string& value) {
    auto fields = complete;
    fields[name] = value;
    return fields;
  };
  // Each column reads back a setting that a planted variable tries to change: PGGEQO=off, for
  // example, would show as off where the last case expects on.
  const std::string session =
      "select current_setting('search_path') as search_path, current_setting('application_name') as app, "
      "current_setting('geqo') as geqo, current_setting('client_encoding') as enc";
  struct Case {
    const char* what;
    std::map<std::string, std::string> fields;
    int status;
    std::vector<std::string> holds;
  };
  // The server's search_path contains double quotes, so the expected text has them with the
  // backslashes that JSON adds.
  const Case cases[] = {
      {"no password", without("password"), 400, {R"("connect_fields.password":{"key":"required")"}},
      {"empty password", with("password", ""), 400, {R"("connect_fields.password":{"key":"required")"}},
      {"no login", without("login"), 400, {R"("connect_fields.login":{"key":"required")"}},
      {"no database", without("database"), 400, {R"("connect_fields.database":{"key":"required")"}},
      {"no port", without("port"), 400, {R"("code":"validation error")", R"("connect_fields.port":{"key":"required")"}},
      {"complete",
       complete,
       200,
       {R"("search_path":"\"$user\", public")", R"("app":"database-postgres")", R"("geqo":"on")", R"("enc":"UTF8")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RawClient client(static_cast<std::uint16_t>(http_port), 30s);
    auto r = client.Do("POST", "/api/v1/get-rows", Body(c.fields, session), "Content-Type: application/json\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    for (const auto& text : c.holds) EXPECT_THAT(r->body, HasSubstr(text));
    // Runs for refusals and for the successful answer alike. The test password must not be empty,
    // since an empty string is found in any text.
    EXPECT_THAT(r->body, Not(HasSubstr(password)));
  }
  // The service has to handle the signal and exit by itself: death by SIGTERM would be reported as
  // 128 + 15 = 143, not 0.
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(40s), 0) << child.Err();
}

// A range list the service cannot read ends its start, naming the setting.
TEST_F(ProcessEnvironment, AnUnreadableDeniedNetworksListStopsTheStart) {
  // The first entry is a valid range, so the message has to pick out the second one.
  auto finished = RunProgram(Launch{{"run"},
                                    {{"KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", std::to_string(FreePort())},
                                     {"KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH", dir_ + "/service.log"},
                                     {"KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL", "http://127.0.0.1:1"},
                                     {"KARDOVENTE_PLUGIN_POSTGRES_DATABASE_DENIED_NETWORKS", "10.0.0.0/8, internal"}},
                                    ""},
                             60s);
  // Exactly 1 also rules out a run killed at the limit, which is reported as -1.
  EXPECT_EQ(finished.status, 1);
  // Quoted as a log line quotes it.
  EXPECT_THAT(finished.out + finished.err,
              HasSubstr(R"(database.denied_networks: \"internal\" is not an address range (such as 10.0.0.0/8))"));
}

}  // namespace
}  // namespace dbpg::e2e

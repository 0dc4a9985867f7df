// Kept connections seen from outside: get-rows requests share server
// processes, and /metrics_v2 shows reuse, new and idle connections.

#include <regex>
#include <set>

#include "di_support.hpp"

namespace dbpg::di::testing {
namespace {

namespace json = boost::json;

// The value of an unlabelled-but-for-service series of /metrics_v2; -1 when absent.
double Metric(const std::string& exposition, const std::string& name) {
  std::smatch m;
  const std::regex line("(^|\n)" + name + "\\{[^}]*\\} ([0-9.e+]+)");
  return std::regex_search(exposition, m, line) ? std::stod(m[2]) : -1;
}

TEST(ConnectionReuseApi, GetRowsReusesConnectionsAndMetricsShowIt) {
  DBPG_DI_REQUIRE_SERVER();
  const json::object body{{"connect_fields", ConnectFields()},
                          // Slow enough that the page and the count always overlap: a quick page
                          // would give its connection back in time for the count to take it, and
                          // the next request would then need one more than the cache holds.
                          {"query_fields", SqlField("select pg_backend_pid() as pid from pg_sleep(0.05)")},
                          {"limit", 0},
                          {"offset", 0},
                          {"order_by", ""},
                          {"sort_order", 0}};
  auto first = Post("/api/v1/get-rows", body);
  ASSERT_EQ(first.status, 200) << first.body;
  Pg pg;
  std::set<std::int64_t> kept;  // the service's idle connections, among others
  for (const auto& row : pg.Query("select pid from pg_stat_activity where datname = current_database() and "
                                  "pid <> pg_backend_pid() and state = 'idle'")) {
    kept.insert(std::stoll(row.at(0)));
  }
  const auto before = Fetch("GET", "/metrics_v2").body;
  auto second = Post("/api/v1/get-rows", body);
  ASSERT_EQ(second.status, 200) << second.body;
  const auto after = Fetch("GET", "/metrics_v2").body;

  EXPECT_GT(Metric(after, "postgres_connections_reused_total"), Metric(before, "postgres_connections_reused_total"))
      << after;
  EXPECT_EQ(Metric(after, "postgres_connections_opened_total"), Metric(before, "postgres_connections_opened_total"));
  EXPECT_GT(Metric(after, "postgres_connections_idle"), 0);
  // The connections are kept in the cache the server was handed.
  EXPECT_GT(App::Connections()->Counts().idle, 0u);
  // The second request's server process is one that was idle before it.
  const auto pid = json::value_to<std::int64_t>(Parse(second.body).at("rows").at(0).at("pid"));
  EXPECT_TRUE(kept.contains(pid)) << second.body;
}

}  // namespace
}  // namespace dbpg::di::testing

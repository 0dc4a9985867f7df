// Connection set-up seen over HTTP: silent database hosts and exact filter values.

#include <future>

#include "di_support.hpp"
#include "support/silent_listener.hpp"
#include "support/thread_count.hpp"

namespace dbpg::di::testing {
namespace {

namespace json = boost::json;

class ConnectApiTest : public ::testing::Test {
 protected:
  void SetUp() override { DBPG_DI_REQUIRE_SERVER(); }
};

// Twenty check-connections to a host that accepts and never answers, beside
// healthy ones: the healthy ones are served while every silent attempt still
// waits, no thread is held per silent attempt, and each silent one ends at the
// 20-second wait with a 500.
TEST_F(ConnectApiTest, SilentHostsEndAtTheWaitAndDoNotHoldUpHealthyRequests) {
  dbpg::testing::SilentListener silent;
  const int threads_before = dbpg::testing::ThreadCount();
  constexpr int kSilent = 20;
  std::vector<std::future<std::pair<Response, std::chrono::steady_clock::duration>>> silent_requests;
  for (int i = 0; i < kSilent; ++i) {
    silent_requests.push_back(std::async(std::launch::async, [&] {
      const auto start = std::chrono::steady_clock::now();
      auto r = Post("/api/module/v1/check-connection",
                    json::object{{"connect_fields", ConnectFields(std::nullopt, silent.Port())}});
      return std::make_pair(r, std::chrono::steady_clock::now() - start);
    }));
  }
  std::this_thread::sleep_for(500ms);
  // The test's own client threads aside, the service holds no thread per attempt.
  EXPECT_LE(dbpg::testing::ThreadCount(), threads_before + kSilent + 1);
  for (int i = 0; i < 7; ++i) {
    auto r = Post("/api/module/v1/check-connection", json::object{{"connect_fields", ConnectFields()}});
    EXPECT_EQ(r.status, 200) << r.body;
  }
  for (auto& f : silent_requests) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  const std::string want_body =
      R"({"code":"internal server error","Title":"Internal server error","Message":"unhandled server error",)"
      R"("HttpCode":500,"SourceError":{},"Errors":null})";
  for (auto& f : silent_requests) {
    auto [r, took] = f.get();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, want_body);
    EXPECT_GE(took, 19500ms);
    EXPECT_LT(took, 22s);
  }
}

// An integer filter value beyond 2^53 reaches the SQL text exactly.
TEST_F(ConnectApiTest, IntegerFilterValuesStayExact) {
  Schema schema("dbpg_di_big");
  const std::string s = schema.Name();
  schema.Exec("create table " + s + ".big (id bigint)");
  schema.Exec("insert into " + s + ".big values (9007199254740992), (9007199254740993), (9007199254740994)");
  json::object rule{{"table_name", {s, "big"}},
                    {"foreign_key", nullptr},
                    {"join_table", nullptr},
                    {"join_column", nullptr},
                    {"join_type", nullptr},
                    {"group", nullptr},
                    {"column", {json::object{{"name", "id"}, {"as", ""}, {"fun", ""}}}},
                    {"sort", nullptr},
                    {"filter",
                     {json::object{{"name", "id"},
                                   {"action", "EQ"},
                                   {"value", std::int64_t{9007199254740993}},
                                   {"logical", "and"},
                                   {"group_uid", ""},
                                   {"child", nullptr}}}},
                    {"select", nullptr},
                    {"limit", nullptr},
                    {"offset", nullptr}};
  auto r =
      Post("/api/v1/aggregate", json::object{{"connect_fields", ConnectFields()}, {"rule_group", json::array{rule}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto rows = Parse(r.body).at("rows").as_array();
  ASSERT_EQ(rows.size(), 1u) << r.body;
  EXPECT_EQ(json::serialize(rows[0].at("id")), "9007199254740993") << r.body;
}

}  // namespace
}  // namespace dbpg::di::testing

#include "di_support.hpp"

namespace dbpg::di::testing {
namespace {

namespace json = boost::json;

class ModuleApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveServer()) return;
    schema_ = new Schema("dbpg_di_api");
    const std::string s = schema_->Name();
    schema_->Exec("create table " + s + ".customers (id int, segment text)");
    schema_->Exec("insert into " + s + ".customers values (1, 'retail'), (2, 'corporate'), (3, 'retail')");
    schema_->Exec("create table " + s + ".orders (id int, customer_id int, region text, amount int, status text)");
    schema_->Exec("insert into " + s +
                  ".orders values (1, 1, 'north', 10, 'paid'), (2, 1, 'north', 20, 'paid'), "
                  "(3, 2, 'north', 40, 'paid'), (4, 2, 'south', 5, 'paid'), (5, 3, 'south', 7, 'paid'), "
                  "(6, 3, 'east', 1000, 'open'), (7, 3, 'east', 3, 'paid'), (8, 9, 'west', 500, 'paid')");
  }
  static void TearDownTestSuite() {
    delete schema_;
    schema_ = nullptr;
  }
  void SetUp() override { DBPG_DI_REQUIRE_SERVER(); }

  // Orders joined to customers, paid amounts summed per region and segment, largest first.
  static json::array Rules(json::value status, json::value limit) {
    const std::string s = schema_->Name();
    json::object orders{{"table_name", {s, "orders"}},
                        {"foreign_key", nullptr},
                        {"join_table", nullptr},
                        {"join_column", nullptr},
                        {"join_type", nullptr},
                        {"group", {"region"}},
                        {"column",
                         {json::object{{"name", "region"}, {"as", ""}, {"fun", ""}},
                          json::object{{"name", "amount"}, {"as", "total"}, {"fun", "SUM"}}}},
                        {"sort", {json::object{{"name", "amount"}, {"direction", 2}}}},
                        {"filter",
                         {json::object{{"name", "status"},
                                       {"action", "EQ"},
                                       {"value", std::move(status)},
                                       {"logical", "and"},
                                       {"group_uid", ""},
                                       {"child", nullptr}}}},
                        {"select", nullptr},
                        {"limit", std::move(limit)},
                        {"offset", nullptr}};
    json::object customers{{"table_name", {s, "customers"}},
                           {"foreign_key", "id"},
                           {"join_table", {s, "orders"}},
                           {"join_column", "customer_id"},
                           {"join_type", "INNER"},
                           {"group", {"segment"}},
                           {"column", {json::object{{"name", "segment"}, {"as", ""}, {"fun", ""}}}},
                           {"sort", nullptr},
                           {"filter", nullptr},
                           {"select", nullptr},
                           {"limit", nullptr},
                           {"offset", nullptr}};
    return {orders, customers};
  }

  static json::object Body(json::array rules, json::array fields = ConnectFields()) {
    return {{"connect_fields", std::move(fields)}, {"rule_group", std::move(rules)}};
  }

  static std::string Text(const json::value& v) {
    if (v.is_string()) return std::string(v.as_string());
    if (v.is_int64()) return std::to_string(v.as_int64());
    return json::serialize(v);
  }

  static inline Schema* schema_ = nullptr;
};

TEST_F(ModuleApiTest, AggregateMatchesHandWrittenSql) {
  auto r = Post("/api/v1/aggregate", Body(Rules("paid", 3)));
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::vector<std::string>> got;
  const auto body = Parse(r.body);
  for (const auto& row : body.at("rows").as_array()) {
    got.push_back({Text(row.at("region")), Text(row.at("total")), Text(row.at("segment"))});
  }
  const std::string s = schema_->Name();
  Pg pg;
  const auto want = pg.Query("select o.region, sum(o.amount), c.segment from " + s + ".orders o join " + s +
                             ".customers c on c.id = o.customer_id where o.status = 'paid' "
                             "group by o.region, c.segment order by 2 desc limit 3");
  EXPECT_EQ(got, want) << r.body;
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(ModuleApiTest, CountAggregateCountsAllGroups) {
  struct Case {
    const char* status;
    std::int64_t total;
  };
  // The count ignores the limit; north/retail, north/corporate, south/corporate, south/retail, east/retail.
  for (const Case c : {Case{"paid", 5}, Case{"nobody", 0}}) {
    SCOPED_TRACE(c.status);
    auto r = Post("/api/v1/count-aggregate", Body(Rules(c.status, 2)));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"total\":" + std::to_string(c.total) + "}");
  }
}

TEST_F(ModuleApiTest, AggregateFunctionNames) {
  auto r = Fetch("GET", "/api/v1/aggregate-func-implemented?x=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"(["SUM","MIN","MAX","AVG","FIRST","LAST","COUNT","COUNT_DISTINCT","DISTINCT","MEDIAN"])");
}

// Rules the builder rejects fail before any connection: the listener below never sees one.
TEST_F(ModuleApiTest, RejectedRulesMakeNoConnection) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  auto rules = Rules("paid", 3);
  rules[0].as_object()["column"].as_array()[1].as_object()["fun"] = "SUM(x)";
  auto r = Post("/api/v1/aggregate", Body(rules, ConnectFields(std::nullopt, port)));
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  ::close(listener);

  // Count connects first, so the bad connection is what it reports.
  auto count = Post("/api/v1/count-aggregate", Body(rules, ConnectFields("wrong-password")));
  EXPECT_EQ(count.status, 400) << count.body;
}

// The server's own report of a failed aggregate reaches the caller with its fields.
TEST_F(ModuleApiTest, AggregateServerErrorShowsItsFields) {
  auto rules = Rules("paid", 3);
  rules[0].as_object()["column"].as_array()[1].as_object()["name"] = "no_such_column";
  auto r = Post("/api/v1/aggregate", Body(rules));
  ASSERT_EQ(r.status, 500) << r.body;
  const auto body = Parse(r.body).as_object();
  EXPECT_EQ(body.at("Message"), "unhandled server error");
  const auto& source = body.at("SourceError").as_object();
  EXPECT_EQ(source.at("Severity"), "ERROR");
  EXPECT_EQ(source.at("Code"), "42703");
  EXPECT_NE(std::string(source.at("Message").as_string()).find("no_such_column"), std::string::npos) << r.body;
  EXPECT_GT(source.at("Position").as_int64(), 0);
}

TEST_F(ModuleApiTest, EmptyRuleGroupIsABadRequest) {
  for (const char* route : {"/api/v1/aggregate", "/api/v1/count-aggregate"}) {
    SCOPED_TRACE(route);
    auto r = Post(route, Body({}));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(Parse(r.body).is_object()) << r.body;
  }
}

TEST_F(ModuleApiTest, GetDsnEscapesTheLogin) {
  json::array fields{Field("host", " db.local "), Field("port", "5432"), Field("login", "ivan petrov"),
                     Field("password", "p@ss"), Field("database", "sales")};
  auto r = Post("/api/v1/get-dsn", json::object{{"connect_fields", fields}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"DSN":"postgres://ivan%20petrov:p%40ss@db.local:5432/sales?client_encoding=UTF8"})");
}

TEST_F(ModuleApiTest, CheckConnection) {
  auto ok = Post("/api/module/v1/check-connection", json::object{{"connect_fields", ConnectFields()}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "");
  auto bad = Post("/api/module/v1/check-connection", json::object{{"connect_fields", ConnectFields("wrong")}});
  EXPECT_EQ(bad.status, 400) << bad.body;
}

TEST_F(ModuleApiTest, GetColumnsNamesTypes) {
  auto r = Post("/api/v1/get-columns", json::object{{"connect_fields", ConnectFields()},
                                                    {"query_fields", SqlField("select 1 as a, now() as b")}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"columns":[{"Name":"a","Path":"a","Type":"INT4","BaseType":1},)"
                    R"({"Name":"b","Path":"b","Type":"TIMESTAMPTZ","BaseType":2}],"progress_type":null})");
}

TEST_F(ModuleApiTest, GetRowsPagesSortedRowsWithTheTotal) {
  auto r = Post("/api/v1/get-rows",
                json::object{{"connect_fields", ConnectFields()},
                             {"query_fields", SqlField("select id, region from " + schema_->Name() + ".orders")},
                             {"limit", 3},
                             {"offset", 2},
                             {"order_by", "id"},
                             {"sort_order", 2}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"rows":[{"id":6,"region":"east"},{"id":5,"region":"south"},{"id":4,"region":"south"}],"total":8})");
}

}  // namespace
}  // namespace dbpg::di::testing

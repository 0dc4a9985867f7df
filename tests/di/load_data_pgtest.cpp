#include "di_support.hpp"

namespace dbpg::di::testing {
namespace {

namespace json = boost::json;

class LoadDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveServer()) return;
    schema_ = new Schema("dbpg_di_load");
    const std::string s = schema_->Name();
    schema_->Exec("create table " + s + ".five (id int); insert into " + s + ".five select generate_series(1, 5)");
    schema_->Exec("create table " + s +
                  ".kinds (n numeric, nn numeric, m money, mn money, tz timetz, tz2 timetz, ts timestamp, "
                  "j json, jb jsonb, b bytea)");
    schema_->Exec("insert into " + s +
                  ".kinds values (123.45, 'NaN', '1234.56', '-1234.56', '12:34:56.789+03', '12:34:56+05:30', "
                  "'2024-01-31 12:00:00', '{\"a\": [1, 2]}', '{\"k\": 1}', '\\x01')");
  }
  static void TearDownTestSuite() {
    delete schema_;
    schema_ = nullptr;
  }
  void SetUp() override { DBPG_DI_REQUIRE_SERVER(); }

  static json::object Request(const std::string& sql, std::int64_t limit,
                              std::optional<std::string> password = std::nullopt) {
    return {{"connect_fields", ConnectFields(std::move(password))},
            {"query_fields", SqlField(sql)},
            {"columns", nullptr},
            {"limit", limit}};
  }

  static void ExpectStreamHeaders(const Response& r) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/x-ndjson");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r.Header("Connection"), "keep-alive");
  }

  // Every row of a stream in order, each as its JSON text.
  static std::vector<std::string> AllRows(const Response& r) {
    std::vector<std::string> rows;
    for (const auto& line : r.Lines()) {
      const auto chunk = Parse(line);
      for (const auto& row : chunk.at("data").as_array()) rows.push_back(json::serialize(row));
    }
    return rows;
  }

  static inline Schema* schema_ = nullptr;
};

TEST_F(LoadDataTest, BatchesFollowTheLimit) {
  const std::string t = schema_->Name() + ".five";
  struct Case {
    std::string sql;
    std::int64_t limit;
    std::vector<std::vector<int>> chunks;  // ids per chunk; the last chunk is the complete one
  };
  const Case cases[] = {
      {"select id from " + t + " order by id", 2, {{1, 2}, {3, 4}, {5}}},
      {"select id from " + t + " where id <= 4 order by id;", 2, {{1, 2}, {3, 4}, {}}},
      {"select id from " + t + " order by id", 0, {{1, 2, 3, 4, 5}}},
      {"select id from " + t + " where false", 2, {{}}},
      {"select id from " + t + " where false", 0, {{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql + " limit " + std::to_string(c.limit));
    auto r = Post("/api/v1/load-data", Request(c.sql, c.limit));
    ExpectStreamHeaders(r);
    ASSERT_FALSE(r.body.empty());
    EXPECT_EQ(r.body.back(), '\n');
    auto lines = r.Lines();
    ASSERT_EQ(lines.size(), c.chunks.size()) << r.body;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::vector<int> ids;
      const auto chunk = Parse(lines[i]);
      for (const auto& row : chunk.at("data").as_array()) {
        ids.push_back(static_cast<int>(row.at("id").to_number<double>()));
      }
      EXPECT_EQ(ids, c.chunks[i]) << lines[i];
      const bool last = i + 1 == lines.size();
      const std::string tail =
          std::string(",\"progress\":0,\"total\":0,\"complete\":") + (last ? "true" : "false") + ",\"error\":\"\"}";
      EXPECT_TRUE(lines[i].starts_with("{\"data\":[") && lines[i].ends_with(tail)) << lines[i];
    }
  }
}

// Chunks far larger than the encoding window still carry exactly the rows of
// smaller ones, each chunk one line.
TEST_F(LoadDataTest, LargeBatchesCarryTheSameRows) {
  const std::string sql =
      "select g as id, md5(g::text) as label, timestamptz '2024-01-01 00:00:00+00' + g * interval '1 second' as at "
      "from generate_series(1, 30000) g order by g";
  auto base = Post("/api/v1/load-data", Request(sql, 10000));
  ASSERT_EQ(base.Lines().size(), 4u);
  const auto want = AllRows(base);
  ASSERT_EQ(want.size(), 30000u);
  for (std::int64_t limit : {0, 1000000, 7}) {
    SCOPED_TRACE(limit);
    auto r = Post("/api/v1/load-data", Request(sql, limit));
    ExpectStreamHeaders(r);
    EXPECT_EQ(r.Lines().size(), limit == 7 ? 30000u / 7 + 1 : 1u);
    EXPECT_EQ(AllRows(r), want);
    EXPECT_TRUE(r.Lines().back().ends_with(",\"complete\":true,\"error\":\"\"}"));
  }
}

// An error after rows of a chunk have gone out closes that chunk's line as
// valid JSON with the rows sent so far; an error before any row of a chunk
// was sent is an error chunk.
TEST_F(LoadDataTest, ErrorAfterRowsClosesTheLine) {
  const std::string sql = "select g as id, 100 / (100000 - g + 1) as q from generate_series(1, 200000) g";
  const std::string error = "ERROR: division by zero (SQLSTATE 22012)";
  // Ids from `first` on, one after another, when `data` holds rows.
  auto expect_ids_from = [](const json::value& data, std::int64_t first) {
    if (data.is_null()) return;
    for (const auto& row : data.as_array()) EXPECT_EQ(row.at("id"), first++);
  };

  auto r = Post("/api/v1/load-data", Request(sql, 0));
  ExpectStreamHeaders(r);
  auto lines = r.Lines();
  ASSERT_EQ(lines.size(), 1u) << r.body.substr(0, 200);
  auto chunk = Parse(lines[0]).as_object();
  EXPECT_EQ(chunk.at("complete"), false);
  EXPECT_EQ(std::string(chunk.at("error").as_string()), error);
  const auto& data = chunk.at("data").as_array();
  EXPECT_GT(data.size(), 50000u);  // all but the rows still waiting to be sent
  EXPECT_LE(data.size(), 100000u);
  expect_ids_from(data, 1);
  EXPECT_TRUE(lines[0].ends_with("],\"progress\":0,\"total\":0,\"complete\":false,\"error\":\"" + error + "\"}"));

  // The same error in a later batch: the full batches stand, the cut one ends the stream.
  r = Post("/api/v1/load-data", Request(sql, 30000));
  lines = r.Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i)
    expect_ids_from(Parse(lines[i]).at("data"), 1 + 30000 * static_cast<std::int64_t>(i));
  chunk = Parse(lines[3]).as_object();
  EXPECT_EQ(std::string(chunk.at("error").as_string()), error);
  EXPECT_EQ(chunk.at("complete"), false);
  expect_ids_from(chunk.at("data"), 90001);

  // Nothing read yet: an error chunk.
  r = Post("/api/v1/load-data", Request("select 1 / 0", 0));
  lines = r.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Parse(lines[0]).at("data").is_null()) << lines[0];
}

// Statements that are not plain queries stream as well.
TEST_F(LoadDataTest, StatementsOtherThanQueriesStream) {
  for (const char* sql : {"show DateStyle", "explain select 1"}) {
    SCOPED_TRACE(sql);
    auto r = Post("/api/v1/load-data", Request(sql, 0));
    auto lines = r.Lines();
    ASSERT_EQ(lines.size(), 1u) << r.body;
    EXPECT_EQ(Parse(lines[0]).at("complete"), true) << lines[0];
    EXPECT_FALSE(Parse(lines[0]).at("data").as_array().empty()) << lines[0];
  }
}

TEST_F(LoadDataTest, WrongPasswordIsOneErrorChunk) {
  auto r = Post("/api/v1/load-data", Request("select 1", 2, "certainly-not-the-password"));
  ExpectStreamHeaders(r);
  auto lines = r.Lines();
  ASSERT_EQ(lines.size(), 1u) << r.body;
  auto chunk = Parse(lines[0]).as_object();
  EXPECT_TRUE(chunk.at("data").is_null());
  EXPECT_EQ(chunk.at("complete"), false);
  EXPECT_EQ(chunk.at("progress"), 0);
  EXPECT_EQ(chunk.at("total"), 0);
  const std::string error(chunk.at("error").as_string());
  // No wrapping messages; the server's own words are inside.
  EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
  EXPECT_EQ(error.find("useCase"), std::string::npos) << error;
  // The connection failure is a service error, which ends the chain: its text
  // (with the server's message as source) is the innermost cause.
  EXPECT_EQ(error.rfind("[bad request] - Bad request: connect failed, error: ", 0), 0u) << error;
}

TEST_F(LoadDataTest, ValuesAreConverted) {
  auto r = Post("/api/v1/load-data", Request("select * from " + schema_->Name() + ".kinds", 10));
  ExpectStreamHeaders(r);
  auto lines = r.Lines();
  ASSERT_EQ(lines.size(), 1u) << r.body;
  auto data = Parse(lines[0]).at("data").as_array();
  ASSERT_EQ(data.size(), 1u);
  const auto expected = Parse(R"({"j":"{\"a\": [1, 2]}","m":1234.56,"mn":-1234.56,"n":123.45,"nn":null,
      "ts":"2024-01-31T12:00:00Z","tz":"12:34:56 +03:00","tz2":"12:34:56+05:30"})");
  EXPECT_EQ(data[0], expected) << lines[0];
}

// Members in name order; of two columns with one name the later wins; excluded types are left out.
TEST_F(LoadDataTest, RowMembersFollowTheRowMapRules) {
  auto r = Post("/api/v1/load-data", Request("select 2 as b, 1 as a, 3 as b, '{}'::jsonb as c, 4 as \"B\"", 0));
  EXPECT_EQ(r.body,
            "{\"data\":[{\"B\":4,\"a\":1,\"b\":3}],\"progress\":0,\"total\":0,\"complete\":true,\"error\":\"\"}\n");
}

TEST_F(LoadDataTest, BadRequestsGetAPlainJsonError) {
  struct Case {
    std::string body;
    int status;
  };
  const Case cases[] = {
      {json::serialize(Request("select 1", -1)), 400},
      {"{not json", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Fetch("POST", "/api/v1/load-data", c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.Header("Content-Type").find("application/x-ndjson"), std::string::npos);
    EXPECT_TRUE(Parse(r.body).is_object()) << r.body;
  }
}

// Leaving mid-stream cancels the statement on the server. The padding fills the
// server's send buffer, so the first batch comes without waiting for it.
TEST_F(LoadDataTest, ClientLeavingStopsTheStatement) {
  const std::string marker = "generate_series(1,100000)";
  Pg observer;
  auto active = [&] {
    return observer.Query(
        "select count(*) from pg_stat_activity where state = 'active' and pid <> "
        "pg_backend_pid() and query like '%" +
        marker + "%'")[0][0];
  };
  {
    Client c;
    ASSERT_TRUE(c.Send(
        "POST", "/api/v1/load-data",
        json::serialize(Request("select g, repeat('x', 2000) as pad, pg_sleep(0.01) from " + marker + " g", 10))));
    auto head = c.ReadHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    std::string first;
    while (first.find('\n') == std::string::npos) {
      auto chunk = c.ReadChunk();
      ASSERT_TRUE(chunk && !chunk->empty());
      first += *chunk;
    }
    EXPECT_EQ(Parse(first.substr(0, first.find('\n'))).at("data").as_array().size(), 10u) << first;
    EXPECT_EQ(active(), "1");
  }
  std::string still = "1";
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       still != "0" && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
    still = active();
  }
  EXPECT_EQ(still, "0");
}

}  // namespace
}  // namespace dbpg::di::testing

// A database server that makes every login costly (SCRAM-SHA-256 with a huge
// iteration count, which the client must compute) holds no thread that other
// requests need: while four logins to it stretch their keys, the health check
// and another tenant's requests on kept connections answer at once, and
// another tenant's new login goes through.

#include <memory>
#include <vector>

#include "di_support.hpp"
#include "support/costly_login_server.hpp"

namespace dbpg::di::testing {
namespace {

namespace json = boost::json;

// Several seconds of key stretching per login on these machines.
constexpr std::uint64_t kIterations = 5'000'000;

class CostlyLoginTest : public ::testing::Test {
 protected:
  void SetUp() override { DBPG_DI_REQUIRE_SERVER(); }
};

// How long a request took and its status.
struct Timed {
  int status = 0;
  std::chrono::steady_clock::duration took{};
};

Timed Time(std::string_view method, std::string_view target, const json::value& body = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  auto r = body.is_null() ? Fetch(method, target) : Fetch(method, target, json::serialize(body));
  return {r.status, std::chrono::steady_clock::now() - start};
}

TEST_F(CostlyLoginTest, LoginsAServerMakesCostlyStallNoOtherRequest) {
  const json::object warm{{"connect_fields", ConnectFields()}, {"query_fields", SqlField("select 1 as one")}};
  ASSERT_EQ(Post("/api/v1/get-columns", warm).status, 200);  // its connection is kept from now on

  dbpg::testing::CostlyLoginServer hostile(kIterations);
  const json::object costly{{"connect_fields", ConnectFields(std::nullopt, hostile.Port())},
                            {"query_fields", SqlField("select 1")}};
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(clients.back()->Send("POST", "/api/v1/get-columns", json::serialize(costly)));
  }
  for (int i = 0; i < 100 && hostile.Challenged() < 2; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(hostile.Challenged(), 2);  // keys are being stretched now

  auto health = Time("GET", "/api/health-check");
  EXPECT_EQ(health.status, 200);
  EXPECT_LT(health.took, 1s);
  auto kept = Time("POST", "/api/v1/get-columns", warm);
  EXPECT_EQ(kept.status, 200);
  EXPECT_LT(kept.took, 1s);
  auto other = ConnectFields();
  other[4] = Field("database", "postgres");  // another tenant, always a new login
  auto login = Time("POST", "/api/module/v1/check-connection", json::object{{"connect_fields", other}});
  EXPECT_EQ(login.status, 200);
  EXPECT_LT(login.took, 5s);

  clients.clear();  // the costly requests' clients leave
}

}  // namespace
}  // namespace dbpg::di::testing

// A database server that fails under a running request, seen over HTTP:
// streams cut or reset by the server, and a server that freezes mid-stream.

#include "di_support.hpp"
#include "support/tcp_proxy.hpp"

namespace dbpg::di::testing {
namespace {

namespace json = boost::json;
using dbpg::testing::FaultProxy;

class FaultProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { DBPG_DI_REQUIRE_SERVER(); }

  static std::string LoadDataBody(const FaultProxy& proxy, const std::string& tag) {
    return json::serialize(json::object{
        {"connect_fields", ConnectFields(std::nullopt, proxy.Port())},
        {"query_fields",
         SqlField("select g, repeat('x', 1000) as pad from generate_series(1, 200000) g /* " + tag + " */")},
        {"columns", nullptr},
        {"limit", 100}});
  }

  static void ReadStreamHead(Client& c) {
    auto head = c.ReadHead();
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
  }

  // Reads chunks until the first whole line has arrived.
  static void ReadFirstLine(Client& c) {
    std::string got;
    while (got.find('\n') == std::string::npos) {
      auto chunk = c.ReadChunk();
      ASSERT_TRUE(chunk && !chunk->empty());
      got += *chunk;
    }
  }
};

// The server's side of the stream breaks after rows were sent: the client gets
// an error line and never a complete one, and the response ends properly.
TEST_F(FaultProxyTest, StreamBrokenByTheServerEndsWithAnErrorLineNeverComplete) {
  struct Case {
    const char* name;
    void (*fault)(FaultProxy&);
    bool after_first_line;
  };
  const Case cases[] = {
      {"cut after 256 KiB", [](FaultProxy& p) { p.CutAfter(256 * 1024); }, false},
      {"reset mid-stream", [](FaultProxy& p) { p.Reset(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultProxy proxy(std::stoi(Env("DBPG_TEST_PG_PORT")));
    if (!c.after_first_line) c.fault(proxy);
    Client client;
    ASSERT_TRUE(client.Send("POST", "/api/v1/load-data", LoadDataBody(proxy, "fault-broken")));
    ReadStreamHead(client);
    if (c.after_first_line) {
      ReadFirstLine(client);
      c.fault(proxy);
    }
    std::string body;
    for (;;) {
      auto chunk = client.ReadChunk();
      ASSERT_TRUE(chunk) << "the stream did not end with its last chunk";
      if (chunk->empty()) break;
      body += *chunk;
    }
    ASSERT_FALSE(body.empty());
    ASSERT_EQ(body.back(), '\n');
    EXPECT_EQ(body.find(R"("complete":true)"), std::string::npos);
    const auto last_start = body.rfind('\n', body.size() - 2);
    const auto last = Parse(body.substr(last_start == std::string::npos ? 0 : last_start + 1)).as_object();
    EXPECT_FALSE(last.at("complete").as_bool());
    ASSERT_TRUE(last.at("error").is_string());
    EXPECT_FALSE(last.at("error").as_string().empty());
  }
}

// The server freezes mid-stream and the client leaves: the service lets go of
// its connection to the frozen server once the cancel is given up at its
// bound. (The cancel request itself waits on the frozen server on a thread of
// its own.)
TEST_F(FaultProxyTest, ClientLeavingAStreamOnAFrozenServerReleasesTheConnection) {
  FaultProxy proxy(std::stoi(Env("DBPG_TEST_PG_PORT")));
  {
    Client client;
    ASSERT_TRUE(client.Send("POST", "/api/v1/load-data", LoadDataBody(proxy, "fault-frozen")));
    ReadStreamHead(client);
    ReadFirstLine(client);
    proxy.Freeze();
    client.Reset();
  }
  bool released = false;
  for (const auto until = std::chrono::steady_clock::now() + 15s; !released && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    released = proxy.ForwardedOpen() == 0;
  }
  EXPECT_TRUE(released) << proxy.ForwardedOpen() << " connections to the frozen server still open";
  Pg().Query(
      "select pg_terminate_backend(pid) from pg_stat_activity where query like '%/* fault-frozen */%' "
      "and pid <> pg_backend_pid()");
}

}  // namespace
}  // namespace dbpg::di::testing

/*
 * Tests the HTTP client service against a loopback server whose ByPath handler picks the answer
 * from the request path. Client() builds a service with logging and trace injection, and Get()
 * runs one request through it; tests that need a body, a context or a decoded result write their
 * own coroutine. The assertions cover what the caller receives, what is logged about it and what
 * reached the server. An HTTP error status still counts as a completed call, while a refused
 * connection, a cancelled context or undecodable JSON gives an error.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/span.hpp"
#include "loopback_server.hpp"
#include "remote/http_client_service.hpp"
#include "remote/module_client.hpp"
#include "remote_test_support.hpp"
#include "telemetry/tracer/provider.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::remotetest {
namespace {

constexpr const char* kHeartbeat = "/api/module/v1/discovery/database-postgres";

// Answers /status/<code> with that code and "body-<code>"; /empty with an empty 200.
FakeResponse ByPath(const FakeRequest& r) {
  // Leaves the request without an answer, so that just the caller's side can end it.
  if (r.path == "/hang") return {.hang = true};
  if (r.path == "/empty") return {200, ""};
  if (r.path == "/json") return {200, R"({"uuid":7})"};
  if (r.path == "/bad-json") return {200, "{not json"};
  if (r.path == "/no-content") return {204, ""};
  if (r.path == "/dsn") return {200, R"({"dsn":"postgres://admin:Top-Secret-9@db:5432/x"})"};
  // 8 is the length of "/status/": /status/404 gives status 404 and the body "body-404".
  if (r.path.rfind("/status/", 0) == 0) return {std::stoi(r.path.substr(8)), "body-" + r.path.substr(8)};
  // Here the query is the status to answer with, as in "?404"; without one it is 200.
  if (r.path == kHeartbeat) return {std::stoi(r.query.empty() ? "200" : r.query), ""};
  return {200, "echo:" + r.body};
}

struct Uuid {
  std::uint64_t ID = 0;
};
// Maps the JSON key uuid to ID. It is found by argument-dependent lookup through
// type_identity<Uuid>, so it must stay in the namespace of Uuid.
constexpr auto JsonFields(std::type_identity<Uuid>) { return std::tuple{wire::types::Field("uuid", &Uuid::ID)}; }

class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server{ByPath};
  std::shared_ptr<CaptureLogger> logger = std::make_shared<CaptureLogger>();

  // Takes whatever logger the fixture holds at the time of the call; replacing logger later does
  // not affect a client built before.
  std::shared_ptr<remote::HTTPClientService> Client(remote::SkipPaths skip = {}, bool with_response = false) {
    remote::LoggerConfig cfg;
    cfg.Logger = logger;
    cfg.Formatter = remote::formatter;
    cfg.SkipPaths = std::move(skip);
    cfg.WithResponse = with_response;
    return remote::NewHTTPClientService({remote::WithLogger(cfg), remote::WithTraceInjection()});
  }

  static core::Result<remote::ClientResponse> Get(remote::HTTPClientService& http, std::string url) {
    return RunCo(
        [](remote::HTTPClientService& h, std::string u) -> asio::awaitable<core::Result<remote::ClientResponse>> {
          co_return co_await h.GetClient().R().Get(std::move(u));
        }(http, std::move(url)));
  }
};

TEST_F(HttpClientTest, SkipListLeavesOutWhatItNames) {
  struct Case {
    std::string path;
    // A path in ok is skipped when the status is 200, a path in all whatever the status. If it is
    // in both, ok decides, so a 404 is logged.
    std::vector<std::string> ok, all;
    bool logged;
  };
  const std::vector<Case> cases{
      {"/status/200", {"/status/200"}, {}, false},
      {"/status/404", {"/status/404"}, {}, true},
      {"/status/500", {}, {"/status/500"}, false},
      {"/status/200", {"/status/200"}, {"/status/200"}, false},  // in both lists: skipped on 200 only
      {"/status/404", {"/status/404"}, {"/status/404"}, true},
      {"/status/200", {"/other"}, {}, true},
  };
  for (const auto& c : cases) {
    // A new logger for each case, set before Client() picks it up, keeps the line counts apart.
    logger = std::make_shared<CaptureLogger>();
    auto http = Client({c.ok, c.all});
    ASSERT_TRUE(Get(*http, server.Url() + c.path));
    EXPECT_EQ(logger->Lines().size(), c.logged ? 1u : 0u) << c.path;
  }
}

TEST_F(HttpClientTest, ModuleHeartbeatIsLoggedOnlyWhenNotOk) {
  auto http = Client({remote::HeartbeatPaths(), {}});
  ASSERT_TRUE(Get(*http, server.Url() + kHeartbeat + "?200"));
  EXPECT_TRUE(logger->Lines().empty());
  ASSERT_TRUE(Get(*http, server.Url() + kHeartbeat + "?404"));
  ASSERT_EQ(logger->Lines().size(), 1u);
  // Changing the list of heartbeat paths means changing this number as well.
  EXPECT_EQ(remote::HeartbeatPaths().size(), 14u);
}

TEST_F(HttpClientTest, LineHasTheModuleFormat) {
  auto http = Client();
  ASSERT_TRUE(Get(*http, server.Url() + "/status/404"));
  const auto lines = logger->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The level is Info even though the status is 404.
  EXPECT_EQ(lines[0].level, observability::Level::Info);
  const std::string& m = lines[0].message;
  // The duration differs from run to run, so only the start and the end of the line are compared.
  EXPECT_EQ(m.rfind("client request | Duration=", 0), 0u) << m;
  const std::string tail = " | Status=404 Not Found | Method=GET | URL=" + server.Url() + "/status/404";
  // Guards the subtraction below, which would wrap around if the line were shorter than the tail.
  ASSERT_GE(m.size(), tail.size());
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
}

TEST_F(HttpClientTest, WithResponseLogsTheBodyAndStillHandsItOn) {
  auto http = Client({}, true);
  auto r = Get(*http, server.Url() + "/status/418");
  ASSERT_TRUE(r);
  // Logging the body must not use it up: the caller still receives it whole.
  EXPECT_EQ(r->body, "body-418");
  ASSERT_EQ(logger->Lines().size(), 1u);
  const std::string m = logger->Lines()[0].message;
  EXPECT_TRUE(m.ends_with(" | ResponseBody=body-418")) << m;

  // An empty body adds nothing.
  ASSERT_TRUE(Get(*http, server.Url() + "/empty"));
  // Index 1 is the second request's line, as the logger is shared by both calls.
  EXPECT_EQ(logger->Lines()[1].message.find("ResponseBody"), std::string::npos);
}

// A response that carries a password in a URL: the caller gets it as sent,
// the log line only masked, as in the request log.
TEST_F(HttpClientTest, WithResponseMasksPasswordsInTheLoggedBodyOnly) {
  auto http = Client({}, true);
  auto r = Get(*http, server.Url() + "/dsn");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"dsn":"postgres://admin:Top-Secret-9@db:5432/x"})");
  ASSERT_EQ(logger->Lines().size(), 1u);
  const std::string m = logger->Lines()[0].message;
  EXPECT_EQ(m.find("Top-Secret-9"), std::string::npos) << m;
  // Just the password is replaced; user, host and path stay readable in the log.
  EXPECT_NE(m.find("postgres://admin:xxxxx@db:5432/x"), std::string::npos) << m;
}

TEST_F(HttpClientTest, ConnectionFailureIsWrappedAndNotLogged) {
  auto http = Client();
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  auto r = Get(*http, url);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What().rfind("tools logger NewTransport RoundTrip failed: Get \"" + url + "\": dial tcp", 0), 0u)
      << r.error().What();
  // The failure reaches the caller as a wrapped error and adds no line of its own.
  EXPECT_TRUE(logger->Lines().empty());
}

TEST_F(HttpClientTest, WithoutLoggerRequestsGoStraightThrough) {
  auto http = remote::NewHTTPClientService({remote::WithLogger({})});
  auto r = Get(*http, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
  ASSERT_FALSE(r);
  // With no Logger set, the error starts directly with the request. The "tools logger
  // NewTransport" prefix seen in the previous test is missing, which shows that the logging layer
  // was left out.
  EXPECT_EQ(r.error().What().rfind("Get \"", 0), 0u) << r.error().What();
}

TEST_F(HttpClientTest, KeepsConnectionsAlive) {
  auto http = remote::NewHTTPClientService();
  const int failures = RunCo([](remote::HTTPClientService& h, std::string url) -> asio::awaitable<int> {
    int failed = 0;
    for (int i = 0; i < 3; ++i) {
      auto r = co_await h.GetClient().R().Get(url);
      // The condition takes in the whole && expression, so a failed call and a wrong body each
      // count as one failure.
      failed += r && r->body == "body-200" ? 0 : 1;
    }
    co_return failed;
  }(*http, server.Url() + "/status/200"));
  EXPECT_EQ(failures, 0);
  // Three requests over one connection: the service keeps it open between separate R() calls.
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(HttpClientTest, DecodesJsonOnlyFromSuccessfulAnswers) {
  auto http = remote::NewHTTPClientService();
  auto call = [&](std::string path, Uuid& out) {
    return RunCo([](remote::HTTPClientService& h, std::string u,
                    Uuid& o) -> asio::awaitable<core::Result<remote::ClientResponse>> {
      co_return co_await h.GetClient().R().SetResult(o).Get(std::move(u));
    }(*http, server.Url() + path, out));
  };
  Uuid ok;
  ASSERT_TRUE(call("/json", ok));
  EXPECT_EQ(ok.ID, 7u);
  Uuid none;
  // A 204 has no body, so there is nothing to decode and the call succeeds.
  EXPECT_TRUE(call("/no-content", none));
  EXPECT_TRUE(call("/status/404", none));  // an error status is not decoded and not a failure
  // The status is 200 here, so the body is decoded, and its broken JSON turns the call into an
  // error.
  EXPECT_FALSE(call("/bad-json", none));
}

TEST_F(HttpClientTest, StreamedBodyIsSentChunked) {
  auto http = remote::NewHTTPClientService();
  // 200 KiB of one letter. Getting it back complete shows that no part of the stream was lost on
  // the way.
  const std::string big(200 * 1024, 'z');
  auto r = RunCo([](remote::HTTPClientService& h, std::string url,
                    std::string body) -> asio::awaitable<core::Result<remote::ClientResponse>> {
    co_return co_await h.GetClient().R().SetBodyStream(remote::StringStream(std::move(body))).Post(std::move(url));
  }(*http, server.Url() + "/echo", big));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "echo:" + big);
  EXPECT_EQ(server.Requests().back().Header("Transfer-Encoding"), "chunked");
}

TEST_F(HttpClientTest, EndingContextEndsTheCall) {
  auto http = remote::NewHTTPClientService();
  auto r =
      RunCo([](remote::HTTPClientService& h, std::string url) -> asio::awaitable<core::Result<remote::ClientResponse>> {
        core::Context ctx = core::Context::Background().WithCancel();
        auto cancel = [ctx]() -> asio::awaitable<void> {
          // Gives the request time to get under way before the context ends.
          co_await Pause(30ms);
          ctx.Cancel();
        };
        // Started before the request is awaited, because that await would not end without it:
        // /hang does not answer.
        asio::co_spawn(co_await asio::this_coro::executor, std::move(cancel), asio::detached);
        co_return co_await h.GetClient().R().SetContext(ctx).Get(std::move(url));
      }(*http, server.Url() + "/hang"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(core::Canceled())) << r.error().What();
}

TEST_F(HttpClientTest, CarriesTheCallersTraceInAClientSpan) {
  telemetry::tracer::InitTracer();
  core::SpanContext caller;
  // Gives the bytes 01, 02, 03 and so on, so a shifted or reordered trace id would not match.
  for (std::size_t i = 0; i < caller.trace_id.size(); ++i) caller.trace_id[i] = static_cast<std::uint8_t>(i + 1);
  caller.span_id.fill(0xab);
  // Sets the sampled flag, which has to come out again as the final "01".
  caller.flags = 1;
  auto http = Client();
  auto r = RunCo([](remote::HTTPClientService& h, std::string url,
                    core::Context ctx) -> asio::awaitable<core::Result<remote::ClientResponse>> {
    co_return co_await h.GetClient().R().SetContext(std::move(ctx)).Get(std::move(url));
  }(*http, server.Url() + "/status/200", core::WithSpan(core::Context::Background(), caller)));
  ASSERT_TRUE(r);
  const std::string tp = server.Requests().back().Header("traceparent");
  // A traceparent has 2 + 1 + 32 + 1 + 16 + 1 + 2 = 55 characters: version, trace id, span id and
  // flags, joined by dashes.
  ASSERT_EQ(tp.size(), 55u) << tp;
  EXPECT_EQ(tp.substr(0, 36), "00-" + caller.TraceIdHex() + "-");
  // The trace id is the caller's but the span id is not: the request goes out under a new span of
  // its own. It starts at 36, after "00-", 32 digits and a dash.
  EXPECT_NE(tp.substr(36, 16), caller.SpanIdHex());
  EXPECT_EQ(tp.substr(52), "-01");
}

}  // namespace
}  // namespace dbpg::remotetest

// The real program under clients that misbehave: huge bodies, idle crowds,
// streams left unread, and start-up failures that must not look like success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pg_observer.hpp"
#include "program.hpp"
#include "support/http_client.hpp"

namespace dbpg::e2e {
namespace {

using namespace std::chrono_literals;
using dbpg::testing::RawClient;
using dbpg::testing::RequestText;
using ::testing::HasSubstr;

constexpr std::int64_t kMiB = 1 << 20;

// A field of /proc/<pid>/status in bytes (VmRSS, VmHWM), -1 when unknown.
std::int64_t StatusBytes(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return -1;
}

int Descriptors(int pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

template <class F>
bool Eventually(F done, std::chrono::milliseconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    if (done()) return true;
  }
  return done();
}

// A request body on the sandbox server: its connection fields, the SQL as the
// query field, then `rest` (the request's other members and the closing brace).
std::string SandboxBody(const std::string& sql, const std::string& rest) {
  auto field = [](const std::string& name, const std::string& value) {
    return R"({"name":")" + name + R"(","value":")" + value + R"(","multi_value":null})";
  };
  return R"({"connect_fields":[)" + field("host", Env("DBPG_TEST_PG_HOST")) + "," +
         field("port", Env("DBPG_TEST_PG_PORT")) + "," + field("login", Env("DBPG_TEST_PG_USER")) + "," +
         field("password", Env("DBPG_TEST_PG_PASSWORD")) + "," + field("database", Env("DBPG_TEST_PG_DB")) +
         R"(],"query_fields":[)" + field("sql", sql) + "]," + rest;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbpg-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Launch Service(int port, std::map<std::string, std::string> env = {}) {
    env.emplace("KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH", (dir_ / "service.log").string());
    env.emplace("KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", std::to_string(port));
    // Nobody listens here: registration keeps retrying quietly.
    env.emplace("KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL", "http://127.0.0.1:" + std::to_string(FreePort()));
    return Launch{{"run"}, std::move(env), "", 0};
  }

  static void AwaitHealthy(Child& child, int port) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      ASSERT_TRUE(child.Running()) << child.Err();
      if (HttpGet(port, "/api/health-check")) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "service did not come up: " << child.Out() << child.Err();
  }

  static void Stop(Child& child) {
    child.Signal(SIGTERM);
    auto status = child.Wait(30s);
    EXPECT_EQ(status, 0) << child.Err();
  }

  std::filesystem::path dir_;
};

TEST_F(Limits, HugeBodyIsRefusedWith413WithoutBeingHeld) {
  const int port = FreePort();
  Child child(Service(port));
  AwaitHealthy(child, port);
  const std::int64_t peak_before = StatusBytes(child.Pid(), "VmHWM");
  const std::int64_t declared = 200 * kMiB;
  RawClient c(static_cast<std::uint16_t>(port), 30s);
  ASSERT_TRUE(
      c.Send("POST /api/v1/get-columns HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
             "Content-Length: " +
             std::to_string(declared) + "\r\n\r\n"));
  // The client pushes the whole body, as a careless one does, while the answer comes.
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    const std::string block(kMiB, '[');
    for (std::int64_t sent = 0; sent < declared && !stop && c.Send(block); sent += kMiB) {
    }
  });
  auto res = c.Read();
  stop = true;
  pusher.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_THAT(res->body,
              HasSubstr(R"("code":"request entity too large","httpCode":413,"title":"Request entity too large")"));
  EXPECT_EQ(res->Header("Connection"), "close");
  const std::int64_t peak = StatusBytes(child.Pid(), "VmHWM");
  EXPECT_GT(peak, 0);
  // Measured as growth: a sanitizer build starts far above a release build.
  EXPECT_LT(peak - peak_before, 64 * kMiB) << "peak resident memory " << peak / kMiB << " MiB";
  Stop(child);
}

// More clients than descriptors: the service stops accepting at its
// connection cap (so it never runs out of descriptors) and takes the waiting
// ones in as the idle timeout closes the others.
TEST_F(Limits, IdleCrowdIsClosedByTheIdleTimeoutAndNewClientsAreServed) {
  const int port = FreePort();
  Launch launch = Service(port, {{"KARDOVENTE_PLUGIN_POSTGRES_HTTP_IDLE_TIMEOUT", "1"},
                                 {"KARDOVENTE_PLUGIN_POSTGRES_HTTP_READ_HEADER_TIMEOUT", "5"}});
  launch.max_open_files = 1024;
  Child child(launch);
  AwaitHealthy(child, port);
  // More keep-alive clients than the service has descriptors: those beyond
  // wait in the listen queue until idle ones are closed.
  constexpr int kClients = 1100;
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < kClients; ++i) {
    auto& c = crowd.emplace_back(std::make_unique<RawClient>(static_cast<std::uint16_t>(port), 60s));
    ASSERT_TRUE(c->Connected()) << i;
    ASSERT_TRUE(c->Send(RequestText("GET", "/api/health-check"))) << i;
  }
  int answered = 0, closed = 0;
  for (auto& c : crowd) {
    auto res = c->Read();
    if (res && res->status == 200) ++answered;
    if (c->ClosedByPeer()) ++closed;
  }
  EXPECT_EQ(answered, kClients);
  EXPECT_EQ(closed, kClients);
  crowd.clear();
  auto fresh = HttpGet(port, "/api/health-check");
  ASSERT_TRUE(fresh);
  EXPECT_THAT(*fresh, ::testing::StartsWith("HTTP/1.1 200"));
  Stop(child);
}

TEST_F(Limits, MalformedDiscoveryAddressEndsTheRunWithAFailureNamingIt) {
  const int port = FreePort();
  Launch launch = Service(port);
  launch.env["KARDOVENTE_PLUGIN_POSTGRES_DISCOVERY_URL"] = "http://bad host:6011";
  auto r = RunProgram(launch, 40s);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, -1) << "still running";
  EXPECT_THAT(r.err, HasSubstr("http://bad host:6011"));
  EXPECT_THAT(r.out, HasSubstr("registered hook"));  // the orderly shutdown ran
}

// Load-data clients that stop reading for a while and then leave with a
// reset: every socket is closed, no statement keeps running, and the process
// still ends cleanly. (Resident memory after such clients is measured against
// the release build by bench/rss_storm.py with RSS_MODE=stall: the sanitizer
// allocator keeps what is freed.)
TEST_F(Limits, LoadDataClientsThatStallThenResetLeaveNothingBehind) {
  if (Env("DBPG_TEST_PG_HOST").empty()) GTEST_SKIP() << "DBPG_TEST_PG_HOST not set";
  const int port = FreePort();
  Child child(Service(port));
  AwaitHealthy(child, port);
  const int fds_before = Descriptors(child.Pid());
  const std::string body =
      SandboxBody("select g, repeat('x', 500) as pad from generate_series(1, 1000000) g /* e2e-stall */",
                  R"("columns":[],"limit":2000})");
  constexpr int kClients = 20;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto& c = clients.emplace_back(std::make_unique<RawClient>(static_cast<std::uint16_t>(port), 30s, 4096));
    ASSERT_TRUE(c->Send(RequestText("POST", "/api/v1/load-data", body, "Content-Type: application/json\r\n")));
    auto head = c->ReadHead();
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
    ASSERT_TRUE(c->ReadChunk());
  }
  std::this_thread::sleep_for(6s);  // the stall: every stream waits on a full socket
  for (auto& c : clients) c->Reset();
  clients.clear();
  EXPECT_TRUE(Eventually([&] { return Descriptors(child.Pid()) <= fds_before; }, 30s))
      << Descriptors(child.Pid()) << " descriptors open, " << fds_before << " before";
  EXPECT_TRUE(Eventually([] { return BusyWith("e2e-stall") == "0"; }, 10s))
      << BusyWith("e2e-stall") << " statements still running";
  const auto signalled = std::chrono::steady_clock::now();
  Stop(child);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 20s);
}

// Where a client of the vanishing crowd leaves, and how.
enum class Vanish { BeforeBody, MidBody, BeforeAnswer, MidStream };

// A thousand clients that leave at random points, half with a FIN and half
// with a reset: afterwards no statement of theirs runs on the server, the
// service's descriptors are back near where they started, and it still
// serves and ends cleanly.
TEST_F(Limits, ClientsVanishingAtRandomPointsLeaveNothingBehind) {
  if (Env("DBPG_TEST_PG_HOST").empty()) GTEST_SKIP() << "DBPG_TEST_PG_HOST not set";
  const int port = FreePort();
  Child child(Service(port));
  AwaitHealthy(child, port);
  const int fds_before = Descriptors(child.Pid());
  const std::string stream_body =
      SandboxBody("select g, repeat('x', 200) as pad from generate_series(1, 20000) g /* e2e-vanish */",
                  R"("columns":[],"limit":500})");
  const std::string page_body = SandboxBody("select pg_sleep(0.3) as s /* e2e-vanish */", R"("limit":10,"offset":0})");

  constexpr int kThreads = 8, kEach = 125;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::atomic<int> setup_failures{0};
  auto one = [&](std::mt19937& rng) {
    const auto vanish = static_cast<Vanish>(rng() % 4);
    const bool reset = rng() % 2 == 0;
    const bool stream = vanish != Vanish::BeforeAnswer;
    const std::string& body = stream ? stream_body : page_body;
    const std::string target = stream ? "/api/v1/load-data" : "/api/v1/get-rows";
    const std::string head = "POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    RawClient c(static_cast<std::uint16_t>(port), 30s, 4096);
    bool ok = c.Connected();
    switch (vanish) {
      case Vanish::BeforeBody:
        ok = ok && c.Send(head);
        break;
      case Vanish::MidBody:
        ok = ok && c.Send(head + body.substr(0, rng() % body.size()));
        break;
      case Vanish::BeforeAnswer:
        ok = ok && c.Send(head + body);
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 100));
        break;
      case Vanish::MidStream: {
        ok = ok && c.Send(head + body) && c.ReadHead().has_value();
        for (int chunks = static_cast<int>(rng() % 4); ok && chunks > 0; --chunks) ok = c.ReadChunk().has_value();
        break;
      }
    }
    if (!ok) ++setup_failures;
    if (reset) {
      c.Reset();
    } else {
      c.Close();
    }
  };
  std::vector<std::thread> crowd;
  for (int t = 0; t < kThreads; ++t) {
    crowd.emplace_back([&, t] {
      std::mt19937 rng(seed + static_cast<unsigned>(t));
      for (int i = 0; i < kEach; ++i) one(rng);
    });
  }
  for (auto& t : crowd) t.join();
  EXPECT_EQ(setup_failures, 0);

  EXPECT_TRUE(Eventually([] { return BusyWith("e2e-vanish") == "0"; }, 30s))
      << BusyWith("e2e-vanish") << " statements of vanished clients still running";
  EXPECT_TRUE(Eventually([&] { return Descriptors(child.Pid()) <= fds_before + 2; }, 30s))
      << Descriptors(child.Pid()) << " descriptors open, " << fds_before << " before";
  auto health = HttpGet(port, "/api/health-check");
  ASSERT_TRUE(health);
  EXPECT_THAT(*health, ::testing::StartsWith("HTTP/1.1 200"));
  Stop(child);
}

}  // namespace
}  // namespace dbpg::e2e

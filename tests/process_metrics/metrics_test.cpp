// Process CPU and memory figures and the GET /api/v1/metrics answer.

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "process_metrics/handler.hpp"
#include "process_metrics/service.hpp"
#include "telemetry/router_prometheus/proc_stat.hpp"

namespace dbpg::process_metrics {
namespace {

using namespace std::chrono_literals;

double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The figure is the CPU time the process used between two samples over the
// wall time between them, in per cent. The test spins until the process has
// used a known amount of CPU time, however long a busy machine takes for it, and
// bounds the figure by what it measured around the samples and inside them.
TEST(DoStats, FirstSampleIsZeroAndTheNextIsCpuTimeOverWallTime) {
  auto service = NewService();
  const auto outer_start = std::chrono::steady_clock::now();
  const double outer_cpu_start = ProcessCpuSeconds();
  auto first = service->DoStats(core::Context::Background());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Cpu, 0);
  EXPECT_GT(first->Memory, 0);
  EXPECT_LT(first->Memory, 100);
  // Computed in 32-bit precision.
  EXPECT_EQ(static_cast<double>(static_cast<float>(first->Memory)), first->Memory);

  const auto inner_start = std::chrono::steady_clock::now();
  const double inner_cpu_start = ProcessCpuSeconds();
  volatile std::uint64_t n = 0;
  while (ProcessCpuSeconds() - inner_cpu_start < 0.2) n = n + 1;
  const double inner_cpu = ProcessCpuSeconds() - inner_cpu_start;
  const double inner_wall = SecondsSince(inner_start);
  auto second = service->DoStats(core::Context::Background());
  const double outer_cpu = ProcessCpuSeconds() - outer_cpu_start;
  const double outer_wall = SecondsSince(outer_start);
  ASSERT_TRUE(second);
  // The kernel reports CPU time in clock ticks: each sample may be short of one.
  const double tick = 1.0 / static_cast<double>(telemetry::router_prometheus::ClockTicksPerSecond());
  EXPECT_GE(second->Cpu, 100 * (inner_cpu - 2 * tick) / outer_wall);
  EXPECT_LE(second->Cpu, 100 * (outer_cpu + 2 * tick) / inner_wall);
}

// A directory laid out like /proc for one made-up process.
class FakeProc : public ::testing::Test {
 protected:
  static constexpr int kPid = 4242;

  void SetUp() override {
    std::filesystem::create_directories(root_ / std::to_string(kPid));
    // utime 100, stime 50, 1000 resident pages, blkio delay 25 (field 42).
    std::string stat = "4242 (my (odd) name) S 1 1 1 0 -1 0 0 0 0 0 100 50 0 0 20 0 3 0 500 8192000 1000";
    for (int field = 25; field <= 41; ++field) stat += " 0";
    std::ofstream(root_ / std::to_string(kPid) / "stat") << stat << " 25 0 0\n";
    std::ofstream(root_ / "meminfo") << "MemTotal:        8000000 kB\nMemFree:         1000 kB\n";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_ = std::filesystem::temp_directory_path() / ("fake-proc-" + std::to_string(::getpid()));
};

TEST_F(FakeProc, MemoryIsResidentSizeOverTotalInFloatPrecision) {
  auto service = NewService({root_.string(), kPid});
  auto desc = service->DoStats(core::Context::Background());
  ASSERT_TRUE(desc);
  const double rss = 1000.0 * static_cast<double>(telemetry::router_prometheus::PageSizeBytes());
  EXPECT_EQ(desc->Memory, static_cast<double>(static_cast<float>(100 * rss / (8000000.0 * 1024))));
  EXPECT_EQ(desc->Cpu, 0);
}

TEST_F(FakeProc, AFigureThatCannotBeReadIsZero) {
  auto service = NewService({root_.string(), kPid});
  std::filesystem::remove(root_ / "meminfo");
  auto desc = service->DoStats(core::Context::Background());
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->Memory, 0);
}

TEST_F(FakeProc, AProcessThatCannotBeOpenedFailsTheSample) {
  auto service = NewService({root_.string(), kPid + 1});
  auto desc = service->DoStats(core::Context::Background());
  ASSERT_FALSE(desc);
  EXPECT_EQ(desc.error().What(), "metrics_service Service DoStats NewProcess failed: process does not exist");
  // Retried on each sample: once the process is there, sampling works.
  std::filesystem::copy(root_ / std::to_string(kPid), root_ / std::to_string(kPid + 1));
  EXPECT_TRUE(service->DoStats(core::Context::Background()));
}

struct Answer {
  int status = 0;
  std::string body;
};

Answer Get(const std::shared_ptr<Service>& service) {
  auto handler = process_metrics::NewHandler(service, rest_service::NewRestService());
  http::Request req;
  req.method = "GET";
  req.path = req.target = "/api/v1/metrics";
  http::Exchange ex(std::move(req), core::Context::Background(), nullptr);
  boost::asio::io_context io;
  auto run = [&handler, &ex]() -> boost::asio::awaitable<void> { co_await handler->GetMetrics(ex); };
  boost::asio::co_spawn(io, run, [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return {ex.Status(), ex.Body()};
}

TEST_F(FakeProc, HandlerAnswersCpuAndMemoryOr500) {
  const Answer ok = Get(NewService({root_.string(), kPid}));
  EXPECT_EQ(ok.status, 200);
  const double rss = 1000.0 * static_cast<double>(telemetry::router_prometheus::PageSizeBytes());
  std::string memory;
  {
    std::string tmp;
    wire::types::JsonWriter w(tmp);
    w.Double(static_cast<double>(static_cast<float>(100 * rss / (8000000.0 * 1024))));
    memory = tmp;
  }
  EXPECT_EQ(ok.body, "{\"cpu\":0,\"memory\":" + memory + "}");

  const Answer failed = Get(NewService({root_.string(), kPid + 7}));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body,
            R"({"code":"internal server error","Title":"Internal server error","Message":"unhandled server error",)"
            R"("HttpCode":500,"SourceError":{},"Errors":null})");
}

TEST(Handler, EncodesShortestNumbersAndRefusesMissingParts) {
  EXPECT_EQ(process_metrics::Encode({2.5, 0.1}).value(), R"({"cpu":2.5,"memory":0.1})");
  EXPECT_EQ(process_metrics::Encode({100, 1e-7}).value(), R"({"cpu":100,"memory":1e-07})");
  EXPECT_THROW(process_metrics::NewHandler(nullptr, rest_service::NewRestService()), std::logic_error);
  EXPECT_THROW(process_metrics::NewHandler(NewService(), nullptr), std::logic_error);
}

}  // namespace
}  // namespace dbpg::process_metrics

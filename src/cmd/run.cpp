#include "cmd/run.hpp"

#include <sched.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "cmd/http_task.hpp"
#include "cmd/registry_task.hpp"
#include "cmd/terminator.hpp"
#include "core/span.hpp"
#include "core/task_group.hpp"
#include "di/connection_reuse.hpp"
#include "observability/system_logger.hpp"
#include "postgres/driver/link/cancel_request.hpp"
#include "postgres/driver/pooling/connection_cache.hpp"
#include "telemetry/tracer/provider.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::cmd {

namespace {

// Lets the tasks log how they ended once the hooks have stopped them.
constexpr auto kTaskGrace = 1s;

unsigned AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The exit status: 1 when a task ended the run (the port could not be bound,
// the discovery address is malformed), 0 after a signal.
asio::awaitable<int> Service(config::Config& cfg, Runtime runtime) {
  using namespace asio::experimental::awaitable_operators;
  auto strand = co_await asio::this_coro::executor;
  // The "Run" span: the root of every context of the service.
  telemetry::tracer::Span run = telemetry::tracer::NewRootSpan("Run");
  const core::Context root = run.Ctx();
  Terminator terminator(strand, root);
  core::TaskGroup group(runtime.io.get_executor(), terminator.Ctx());
  startHttpServer(group.Ctx(), group, terminator, cfg, runtime);
  registerService(group.Ctx(), group, terminator, cfg, runtime);
  co_await group.Ctx().Wait();
  // Told apart before the hooks run: a signal during the drain changes nothing.
  const bool task_failed = !terminator.Ctx().Done();
  const core::Error cause = group.Ctx().Cause();
  auto waited = co_await terminator.Wait(group.Ctx(), kTerminationBound);
  if (!waited) observability::Logger().Fatalf("cmd - Run Wait failed: {}", waited.error().What());
  auto grace = core::Context::Background().WithTimeout(strand, kTaskGrace);
  co_await (group.Wait() || grace.Wait());
  if (!task_failed) co_return 0;
  const std::string line = "cmd - Run failed: " + (cause ? cause.What() : std::string("a task ended the run"));
  observability::Logger().ErrorfWithCtx(root, "{}", line);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  co_return 1;
}

// A failure escaping a completion handler must not end the thread, or the
// service would silently lose capacity.
void RunLoop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      observability::Logger().Errorf("cmd: I/O thread caught: {}", e.what());
    }
  }
}

}  // namespace

unsigned runtimeConfig() {
  const unsigned cpus = AvailableCpus();
  fmt::print("Running with {} CPUs\n", cpus);
  std::fflush(stdout);
  return cpus;
}

int Run(config::Config& cfg, std::shared_ptr<core::BlockingPool> blocking) {
  const unsigned threads = runtimeConfig();
  const auto workers = postgres::driver::link::ConnectWorkers::New();
  // Outlives the loop: connections of requests dropped with it come back here.
  const auto connections = di::ConnectionReuse(cfg);
  std::exception_ptr failure;
  int status = 1;
  {
    // One loop per thread, each told so (no hand-over between threads): a
    // request runs on the thread that read it, from its read to its answer.
    // The first loop also runs the service's own tasks.
    asio::io_context io(1);
    std::vector<std::unique_ptr<asio::io_context>> more;
    std::vector<asio::io_context*> loops{&io};
    for (unsigned i = 1; i < threads; ++i)
      loops.push_back(more.emplace_back(std::make_unique<asio::io_context>(1)).get());
    const Runtime runtime{io, std::move(blocking), workers, connections, loops};
    const auto stop_all = [&loops] {
      for (auto* loop : loops) loop->stop();
    };
    auto on_end = [&failure, &status, stop_all](std::exception_ptr e, int s) {
      failure = e;
      status = s;
      stop_all();  // leftovers (hooks past their limit) are dropped with the loops
    };
    asio::co_spawn(asio::make_strand(io), Service(cfg, runtime), std::move(on_end));
    {
      // The other loops wait for connections until everything stops.
      std::vector<asio::executor_work_guard<asio::io_context::executor_type>> waiting;
      for (auto& loop : more) waiting.emplace_back(loop->get_executor());
      std::vector<std::jthread> threads_of_loops;
      for (auto& loop : more) threads_of_loops.emplace_back([loop = loop.get()] { RunLoop(*loop); });
      RunLoop(io);
      stop_all();
    }
    // Kept connections close now; those of requests dropped with the loop close as they come back.
    connections->Close();
  }  // request work left on the loop is dropped here, which cancels its statements
  // Statements of requests cut short are cancelled before the process ends;
  // a cancel that a frozen server never takes is given up after its bound.
  workers.cancels->Finish();
  if (failure) std::rethrow_exception(failure);
  return status;
}

}  // namespace dbpg::cmd

// A result or a context's end that arrives from another thread after the
// waiting coroutine's loop is gone is dropped, not posted to the dead loop
// (AddressSanitizer reports the use after free this guards against).

#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/context.hpp"
#include "core/handed_work.hpp"

namespace asio = boost::asio;

namespace dbpg::core {
namespace {

// Runs `wait` on a loop of its own until it is suspended, then destroys the
// loop with the coroutine still waiting.
template <class F>
void WaitOnALoopThatEnds(F wait) {
  std::optional<asio::io_context> io(std::in_place);
  bool started = false;
  asio::co_spawn(
      *io,
      [&]() -> asio::awaitable<void> {
        started = true;
        co_await wait();
      },
      asio::detached);
  io->run_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(started);
  io.reset();
}

TEST(LoopLife, AResultHandedBackAfterTheLoopEndedIsDropped) {
  std::promise<void> release;
  auto released = release.get_future().share();
  HandedWork<Result<int>> work;
  auto job = work.Job([released]() -> Result<int> {
    released.wait();
    return 7;
  });
  std::thread worker(std::move(job));
  WaitOnALoopThatEnds([&]() -> asio::awaitable<void> { (void)co_await work.Result(Context()); });
  release.set_value();
  worker.join();  // handed back to nobody: no post to the loop that is gone
}

TEST(LoopLife, AContextThatEndsAfterItsWaitersLoopEndedWakesNobody) {
  auto ctx = Context().WithCancel();
  WaitOnALoopThatEnds([&]() -> asio::awaitable<void> { co_await ctx.Wait(); });
  std::thread([&] { ctx.Cancel(); }).join();
}

}  // namespace
}  // namespace dbpg::core

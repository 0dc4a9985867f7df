// Waiting for a server's socket, on a local socket pair: the wait ends when
// bytes are there already, when they come (or the peer closes) while it
// waits, and with the context's error when the context ends first.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>

#include "postgres/driver/link/socket_wait.hpp"
#include "support/coro.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::driver::link {
namespace {

enum class Event { kBytesBefore, kBytesLater, kPeerClosesLater, kContextEndsLater };

TEST(WaitSocket, EndsWhenTheSocketIsReadableOrTheContextEnds) {
  for (const Event event :
       {Event::kBytesBefore, Event::kBytesLater, Event::kPeerClosesLater, Event::kContextEndsLater}) {
    SCOPED_TRACE(static_cast<int>(event));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const auto ctx = core::Context::Background().WithCancel();
    testing::RunCo([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      asio::posix::stream_descriptor socket(ex, fds[0]);
      if (event == Event::kBytesBefore) {
        EXPECT_EQ(::write(fds[1], "x", 1), 1);
      }
      auto later = [&]() -> asio::awaitable<void> {
        co_await testing::Sleep(20ms);
        if (event == Event::kBytesLater) {
          EXPECT_EQ(::write(fds[1], "x", 1), 1);
        } else if (event == Event::kPeerClosesLater) {
          ::shutdown(fds[1], SHUT_WR);
        } else if (event == Event::kContextEndsLater) {
          ctx.Cancel();
        }
      };
      asio::co_spawn(ex, later, asio::detached);
      auto ready = co_await WaitSocket(ctx, socket, true, false);
      if (event == Event::kContextEndsLater) {
        EXPECT_EQ(ready ? "readable" : ready.error().What(), core::Canceled().What());
      } else {
        EXPECT_EQ(ready.value_or(Ready::kWritable), Ready::kReadable);
      }
      socket.release();  // closed below
    });
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace dbpg::postgres::driver::link

/*
 * Checks what the client, a middleware outside the recovery and the log get to see when a handler
 * throws. The router built here runs the recording middleware first, then the recovery, then
 * routes that fail before, during or after writing. Once the chain has unwound, the recorder holds
 * the final status, body size and error count, which the tests compare with the response read from
 * the socket. Recorder and log hook are filled while requests are served and read by the test, so
 * both are guarded by a mutex.
 */
#include "http/recovery.hpp"

#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "http/test_support.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::http {
namespace {

using testing::RawClient;
using testing::RequestText;
using testing::TestServer;

// What a middleware outside the recovery (like the request logger) saw.
struct Outer {
  std::mutex mu;
  int status = 0;
  std::int64_t body_size = 0;
  std::size_t errors = 0;

  static HandlerFunc Middleware(std::shared_ptr<Outer> self) {
    return [self](Exchange& c) -> boost::asio::awaitable<void> {
      // The lines below run only if nothing is thrown out of Next, so a recorded result also shows
      // that the recovery stopped the exception.
      co_await c.Next();
      std::lock_guard lock(self->mu);
      self->status = c.Status();
      self->body_size = c.BodySize();
      self->errors = c.Errors().size();
    };
  }
};

// A handler's own function that fails inside the standard library.
[[gnu::noinline]] int ReadPastTheEndInHandler(const std::vector<int>& v) { return v.at(v.size() + 2); }

// Keeps the lines the logger writes.
struct Lines : observability::Hook {
  std::mutex mu;
  std::vector<std::string> lines;
  core::Result<void> Fire(const observability::Entry& entry) override {
    auto line = observability::EntryLine(entry);
    // An entry that cannot be turned into a line is reported to the caller and not stored.
    if (!line) return core::Fail(line.error());
    std::lock_guard lock(mu);
    lines.push_back(**line);
    return {};
  }
};

std::shared_ptr<Router> FailingRouter(std::shared_ptr<Outer> outer) {
  auto r = std::make_shared<Router>();
  // The order matters: the middleware added first wraps the one added second, so it sees the state
  // the recovery leaves behind.
  r->Use(Outer::Middleware(outer));
  r->Use(RecoveryMiddleware());
  r->GET("/std", [](Exchange& c) -> boost::asio::awaitable<void> {
    // A header and some body are set before the throw, so that a test can show that neither
    // survives into the 500.
    c.SetHeader("X-Partial", "1");
    c.Write("partial");
    throw std::runtime_error("boom");
    co_return;
  });
  r->GET("/other", [](Exchange&) -> boost::asio::awaitable<void> {
    // Not derived from std::exception, so a handler for that type alone would miss it.
    throw 42;
    // Not reached, but it makes the lambda a coroutine. Without it the throw would not happen
    // inside an awaited body.
    co_return;
  });
  r->GET("/broken", [](Exchange&) -> boost::asio::awaitable<void> {
    throw boost::system::system_error(boost::asio::error::broken_pipe);
    co_return;
  });
  r->GET("/streamed", [](Exchange& c) -> boost::asio::awaitable<void> {
    c.Write("x");
    (void)co_await c.Flush();
    throw std::logic_error("late");
  });
  r->GET("/at", [](Exchange& c) -> boost::asio::awaitable<void> {
    // The vector has two elements, so index 4 is read and at() throws std::out_of_range. The
    // function is kept out of line so that it has a frame of its own in the trace.
    c.WriteString(std::to_string(ReadPastTheEndInHandler({1, 2})));
    co_return;
  });
  r->GET("/ok", [](Exchange& c) -> boost::asio::awaitable<void> {
    c.WriteString("ok");
    co_return;
  });
  return r;
}

TEST(Recovery, UnexpectedFailureAnswers500JsonAndTheServerKeepsServing) {
  auto outer = std::make_shared<Outer>();
  TestServer srv(FailingRouter(outer));
  RawClient c(srv.Port());
  for (const char* path : {"/std", "/other"}) {
    SCOPED_TRACE(path);
    auto res = c.Do("GET", path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, R"({"Message":"internal server error"})");
    EXPECT_EQ(res->Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res->Header("X-Partial"), "");  // nothing of the failed response leaks
    std::lock_guard lock(outer->mu);
    EXPECT_EQ(outer->status, 500);
    // The length of the JSON body above. The 7 bytes of "partial" are not part of it.
    EXPECT_EQ(outer->body_size, 35);
  }
  auto ok = c.Do("GET", "/ok");  // same connection
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "ok");
}

// The log line says where the failure was thrown: the handler's own function
// is named in its stack trace, though the throw happened in the library and
// the catch in the recovery, on another frame.
TEST(Recovery, TheLogLineHoldsTheStackOfTheThrowNamingTheHandler) {
  auto lines = std::make_shared<Lines>();
  // Installs the collecting hook before the server starts, so the failure's line reaches it.
  observability::InitLogger("database-postgres", 0, 4, {lines});
  auto outer = std::make_shared<Outer>();
  {
    TestServer srv(FailingRouter(outer));
    auto res = testing::Fetch(srv.Port(), "GET", "/at");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
  }
  // The inner scope has already destroyed the server; setting the logger up again without hooks
  // keeps later tests from writing into this collector.
  observability::InitLogger("database-postgres", 0, 4, {});
  std::lock_guard lock(lines->mu);
  std::string recovered;
  for (const auto& l : lines->lines) {
    if (l.find("panic recovered") != std::string::npos) recovered = l;
  }
  ASSERT_FALSE(recovered.empty());
  EXPECT_NE(recovered.find("std::out_of_range"), std::string::npos) << recovered;
  // The log line is escaped, so this looks for a backslash and an "n", not for a real line break.
  EXPECT_NE(recovered.find("\\nstack:\\n"), std::string::npos) << recovered;
  EXPECT_NE(recovered.find("ReadPastTheEndInHandler"), std::string::npos) << recovered;
}

TEST(Recovery, BrokenClientConnectionOnlyAborts) {
  auto outer = std::make_shared<Outer>();
  TestServer srv(FailingRouter(outer));
  auto res = testing::Fetch(srv.Port(), "GET", "/broken");
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 500);
  std::lock_guard lock(outer->mu);
  EXPECT_EQ(outer->status, 200);
  // With nothing written the size is -1, not 0, and the status keeps its initial 200. The failure
  // shows only in the single recorded error.
  EXPECT_EQ(outer->body_size, -1);
  EXPECT_EQ(outer->errors, 1u);
}

TEST(Recovery, FailureAfterTheStreamBeganEndsTheStreamWithoutA500) {
  auto outer = std::make_shared<Outer>();
  TestServer srv(FailingRouter(outer));
  RawClient c(srv.Port());
  auto res = c.Do("GET", "/streamed");
  ASSERT_TRUE(res);
  // The flush has already sent the head, so the status can no longer change.
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->chunks, std::vector<std::string>{"x"});
  // The stream was ended properly: the same connection can carry another request.
  EXPECT_EQ(c.Do("GET", "/ok")->body, "ok");
}

}  // namespace
}  // namespace dbpg::http

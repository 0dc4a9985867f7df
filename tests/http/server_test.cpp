/*
 * Drives a live HTTP server over loopback sockets and checks both what the client reads from the
 * wire and what handlers learn from their request context. A test fills a Router and gives it to
 * TestServer, which runs the server on its own threads; the test thread then talks to it through
 * RawClient or Fetch. Handlers share state with the test through atomics, a mutex, or a gate
 * context that the test cancels to let a handler go on. Objects that handlers capture by reference
 * are declared before the server, so that it is destroyed first.
 */
#include "http/server.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "http/test_support.hpp"

namespace dbpg::http {
namespace {

using testing::Fetch;
using testing::RawClient;
using testing::RequestText;
using testing::TestServer;
using testing::WaitDone;
using namespace std::chrono_literals;

// Answers with a fixed word, a blank and the request body, so a response shows both which route
// ran and which body it got: Text("a") given "one" writes "a one". Without a body the blank stays,
// hence the trailing space in expectations such as "t ".
HandlerFunc Text(std::string body) {
  return [body](Exchange& c) -> boost::asio::awaitable<void> {
    (void)co_await c.ReadBody();
    c.WriteString(body + " " + c.Req().body);
  };
}

// A handler that waits for its request context to end and hands it to the test.
struct Waiter {
  std::atomic<int> entered{0};
  std::mutex mu;
  // Empty until a handler has entered. Guarded by mu, since the handler writes it on a server
  // thread and the test reads it on its own.
  std::optional<core::Context> ctx;

  // The handler holds a shared_ptr to its Waiter, so the object lives as long as the router keeps
  // the handler.
  static HandlerFunc Handler(std::shared_ptr<Waiter> self) {
    return [self](Exchange& c) -> boost::asio::awaitable<void> {
      {
        // The inner block releases the lock before the co_await below. Held across the suspension,
        // it would block Ctx() for the whole wait and might be unlocked on another thread.
        std::lock_guard lock(self->mu);
        self->ctx = c.Ctx();
      }
      // Raised only after ctx is stored, so whoever sees a count above zero finds the context in
      // place.
      ++self->entered;
      co_await c.Ctx().Wait();
    };
  }
  // Polls until a handler has entered, for at most kPatience, and returns a copy of its context.
  // If none came, the caller gets the background context instead of an empty optional.
  core::Context Ctx() {
    const auto until = std::chrono::steady_clock::now() + testing::kPatience;
    while (entered == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mu);
    return ctx.value_or(core::Context::Background());
  }
};

TEST(Server, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  auto r = std::make_shared<Router>();
  r->POST("/a", Text("a"));
  r->POST("/b", Text("b"));
  TestServer srv(r);
  RawClient c(srv.Port());
  // Both requests leave before any answer is read. The bytes that follow the first body must be
  // kept and parsed as the second request.
  ASSERT_TRUE(c.Send(RequestText("POST", "/a", "one") + RequestText("POST", "/b", "two")));
  auto first = c.Read();
  auto second = c.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "a one");
  EXPECT_EQ(second->body, "b two");
  auto third = c.Do("POST", "/a", "three");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "a three");
}

// What one request made of the connection (a HEAD answer without body, a
// stream) must not shape the next request's answer on it.
TEST(Server, EachRequestOnAKeptConnectionStartsAfresh) {
  auto r = std::make_shared<Router>();
  HandlerFunc stream = [](Exchange& c) -> boost::asio::awaitable<void> {
    c.SetHeader("Content-Type", "application/x-ndjson");
    if (!co_await c.WriteHeaderNow()) co_return;
    c.Write("row\n");
    (void)co_await c.Flush();
  };
  // One handler serves both methods and writes "row\n" either way. For HEAD those bytes must not
  // be sent, or the client would take them for the start of the next answer.
  r->Handle("HEAD", "/s", {stream});
  r->GET("/s", stream);
  r->GET("/t", Text("t"));
  TestServer srv(r);
  RawClient c(srv.Port());
  auto head = c.Do("HEAD", "/s");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  auto streamed = c.Do("GET", "/s");
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->body, "row\n");
  auto buffered = c.Do("GET", "/t");
  ASSERT_TRUE(buffered);
  EXPECT_EQ(buffered->body, "t ");
  EXPECT_EQ(buffered->Header("Transfer-Encoding"), "");
}

TEST(Server, RefusesOversizedHeaderBlockBeforeAnyHandler) {
  std::atomic<int> calls{0};
  auto r = std::make_shared<Router>();
  // Counts in a middleware rather than in the route's handler, so a refused request that had
  // entered the chain at all would show.
  r->Use([&calls](Exchange& c) -> boost::asio::awaitable<void> {
    ++calls;
    co_await c.Next();
  });
  r->GET("/x", Text("x"));
  TestServer srv(r);  // default limit: 1 MiB
  RawClient c(srv.Port());
  // 1100 * 1024 is 1,126,400 bytes, so this value alone exceeds the limit of 1,048,576. The 1000 *
  // 1024 used further down is 1,024,000, which leaves 24,576 bytes for the request line and the
  // other headers.
  const std::string big(1100 * 1024, 'v');
  ASSERT_TRUE(c.Send("GET /x HTTP/1.1\r\nHost: t\r\nX-Big: " + big + "\r\n\r\n"));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 431);
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_EQ(calls, 0);
  // A header block just under the limit is served.
  auto ok = Fetch(srv.Port(), "GET", "/x", {}, "X-Big: " + std::string(1000 * 1024, 'v') + "\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(calls, 1);
}

TEST(Server, MalformedRequestGets400AndClose) {
  auto r = std::make_shared<Router>();
  TestServer srv(r);
  RawClient c(srv.Port());
  // The second line has no colon, so it is no header field. Since /x is not registered here, a 404
  // would mean that the parser had let the line pass.
  ASSERT_TRUE(c.Send("GET /x HTTP/1.1\r\nBad Header\r\n\r\n"));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST(Server, ClientClosingTheConnectionCancelsTheRequestContext) {
  auto waiter = std::make_shared<Waiter>();
  auto r = std::make_shared<Router>();
  r->GET("/wait", Waiter::Handler(waiter));
  r->GET("/after", Text("after"));
  TestServer srv(r);
  RawClient c(srv.Port());
  ASSERT_TRUE(c.Send(RequestText("GET", "/wait")));
  // Returns once the handler has entered, so the close below hits a running request and not one
  // still unread.
  auto ctx = waiter->Ctx();
  EXPECT_FALSE(ctx.Done());
  c.Close();
  ASSERT_TRUE(WaitDone(ctx));
  // The cause tells a departed client from a server shutdown, which ends the context with
  // ErrServerClosed().
  EXPECT_EQ(ctx.Cause(), ErrClientGone());
  // The server goes on serving.
  EXPECT_EQ(Fetch(srv.Port(), "GET", "/after")->status, 200);
}

TEST(Server, HalfClosedClientIsNoticedAndStillGetsTheAnswer) {
  auto r = std::make_shared<Router>();
  r->GET("/bye", [](Exchange& c) -> boost::asio::awaitable<void> {
    // Only the client's half-close ends this wait, so the handler can answer only if the server
    // notices the end of input while the request runs.
    co_await c.Ctx().Wait();
    c.WriteString(c.ClientGone() ? "gone" : "here");
  });
  TestServer srv(r);
  RawClient c(srv.Port());
  ASSERT_TRUE(c.Send(RequestText("GET", "/bye")));
  // Ends the sending side alone. The client can still read, and since no further request can
  // follow, the answer announces the close.
  c.HalfClose();
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "gone");
  EXPECT_EQ(res->Header("Connection"), "close");
}

TEST(Server, PipelinedBytesSurviveTheDisconnectWatch) {
  // The second request arrives while the first handler still runs: the
  // watcher's byte must be kept, and the request context stays alive.
  auto gate = core::Context::Background().WithCancel();
  std::atomic<bool> cancelled{false};
  auto r = std::make_shared<Router>();
  r->GET("/slow", [gate, &cancelled](Exchange& c) -> boost::asio::awaitable<void> {
    co_await gate.Wait();
    // Sampled after the bytes of /fast were sent. A watcher that took them for a disconnect would
    // have ended the context by now.
    cancelled = c.Ctx().Done();
    c.WriteString("slow");
  });
  r->GET("/fast", Text("fast"));
  TestServer srv(r);
  RawClient c(srv.Port());
  ASSERT_TRUE(c.Send(RequestText("GET", "/slow")));
  std::this_thread::sleep_for(50ms);  // let the handler start before the next bytes
  ASSERT_TRUE(c.Send(RequestText("GET", "/fast")));
  // Gives the server time to receive /fast while the gate still holds /slow. Opened at once, the
  // gate could let /slow finish before the watcher saw a byte.
  std::this_thread::sleep_for(50ms);
  gate.Cancel();
  auto first = c.Read();
  auto second = c.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "slow");
  EXPECT_EQ(second->body, "fast ");
  EXPECT_FALSE(cancelled);
}

TEST(Server, StreamedChunksArriveOnePerFlushWhileTheHandlerRuns) {
  auto gate = core::Context::Background().WithCancel();
  auto r = std::make_shared<Router>();
  r->GET("/stream", [gate](Exchange& c) -> boost::asio::awaitable<void> {
    c.SetHeader("Content-Type", "application/x-ndjson");
    c.SetHeader("Transfer-Encoding", "chunked");
    c.SetHeader("Connection", "keep-alive");
    if (!co_await c.WriteHeaderNow()) co_return;
    // Two writes before one flush gather in the buffer and leave as the single chunk "a\nb\n".
    c.Write("a\n");
    c.Write("b\n");
    (void)co_await c.Flush();
    co_await gate.Wait();  // the client must see the first chunk before this ends
    c.Write("c\n");
    (void)co_await c.Flush();
    (void)co_await c.Flush();  // nothing buffered: no chunk
    // Buffered bytes and parts written where they are make one chunk, here
    // larger than the 64 KiB Asio hands the socket per call by default.
    c.Write("e");
    const std::string large(300 << 10, 'x');
    // The parts are views, so large must live until FlushParts has been awaited. The chunk holds
    // "e", "f" and 300 << 10 = 307,200 more bytes, 307,202 in all. The empty part must not become
    // a chunk of its own, because a zero-length chunk ends the stream.
    const std::string_view parts[] = {"f", "", large};
    (void)co_await c.FlushParts(parts);
    c.Write("d\n");  // sent when the chain returns
  });
  r->GET("/next", Text("next"));
  TestServer srv(r);
  RawClient c(srv.Port());
  ASSERT_TRUE(c.Send(RequestText("GET", "/stream")));
  // Reads the head alone: waiting for the whole answer would block, as the gate still holds the
  // stream open.
  auto head = c.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(head->Header("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(head->Header("Content-Length"), "");
  EXPECT_EQ(c.ReadChunk(), "a\nb\n");
  gate.Cancel();
  EXPECT_EQ(c.ReadChunk(), "c\n");
  EXPECT_EQ(c.ReadChunk(), "ef" + std::string(300 << 10, 'x'));
  EXPECT_EQ(c.ReadChunk(), "d\n");
  // The zero-length chunk ends the body. Reading it leaves the socket at the start of the next
  // answer.
  EXPECT_EQ(c.ReadChunk(), "");
  // The connection stays usable after the stream ends.
  auto next = c.Do("GET", "/next");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "next ");
}

TEST(Server, ShutdownWaitsForTheRequestInFlightThenStartReturnsClosed) {
  auto gate = core::Context::Background().WithCancel();
  std::atomic<int> entered{0};
  auto r = std::make_shared<Router>();
  r->GET("/slow", [gate, &entered](Exchange& c) -> boost::asio::awaitable<void> {
    ++entered;
    co_await gate.Wait();
    // Reports whether shutdown cancelled the running request. It must not do so while its own time
    // limit has not passed.
    c.WriteString(c.Ctx().Done() ? "cancelled" : "done");
  });
  TestServer srv(r);
  RawClient busy(srv.Port());
  RawClient idle(srv.Port());
  ASSERT_TRUE(idle.Connected());
  ASSERT_TRUE(busy.Send(RequestText("GET", "/slow")));
  while (entered == 0) std::this_thread::sleep_for(1ms);

  auto shutdown = srv.ShutdownAsync(10s);
  EXPECT_TRUE(idle.ClosedByPeer());  // idle connections close at once
  EXPECT_NE(shutdown.wait_for(100ms), std::future_status::ready);
  EXPECT_FALSE(RawClient(srv.Port()).Connected());  // no longer accepting

  gate.Cancel();
  auto res = busy.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "done");
  EXPECT_EQ(res->Header("Connection"), "close");
  EXPECT_TRUE(shutdown.get().has_value());

  // Start returns an error even after an orderly shutdown. Callers tell it from a real failure
  // with Is(ErrServerClosed()), which matches although the message carries a prefix.
  auto started = srv.StartResult();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().What(), "HttpServer Start ListenAndServe failed: http: Server closed");
  EXPECT_TRUE(started.error().Is(ErrServerClosed()));
}

TEST(Server, ShutdownPastItsDeadlineClosesWhatIsLeft) {
  auto waiter = std::make_shared<Waiter>();
  auto r = std::make_shared<Router>();
  r->GET("/wait", Waiter::Handler(waiter));
  TestServer srv(r);
  RawClient c(srv.Port());
  ASSERT_TRUE(c.Send(RequestText("GET", "/wait")));
  auto ctx = waiter->Ctx();
  auto res = srv.Shutdown(50ms);
  ASSERT_FALSE(res);
  // The caller of Shutdown learns that time ran out, while the request that was cut off sees
  // ErrServerClosed() as its cause.
  EXPECT_EQ(res.error(), core::DeadlineExceeded());
  ASSERT_TRUE(WaitDone(ctx));
  EXPECT_EQ(ctx.Cause(), ErrServerClosed());
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_TRUE(srv.StartResult().error().Is(ErrServerClosed()));
}

TEST(Server, RequestContextsDeriveFromTheStartContext) {
  auto base = core::Context::Background().WithValue("who", std::string("run")).WithCancel();
  auto waiter = std::make_shared<Waiter>();
  auto r = std::make_shared<Router>();
  r->GET("/wait", Waiter::Handler(waiter));
  TestServer srv(r, {}, base);
  RawClient c(srv.Port());
  ASSERT_TRUE(c.Send(RequestText("GET", "/wait")));
  auto ctx = waiter->Ctx();
  ASSERT_NE(ctx.Value<std::string>("who"), nullptr);
  EXPECT_EQ(*ctx.Value<std::string>("who"), "run");
  auto cause = core::Error::New("signal");
  base.Cancel(cause);
  ASSERT_TRUE(WaitDone(ctx));
  // The error given to Cancel on the base context arrives as the cause in the request, so a
  // handler can tell why the run ended.
  EXPECT_EQ(ctx.Cause(), cause);
}

TEST(Server, ReadTimeLimitDropsAStalledRequest) {
  std::atomic<int> calls{0};
  auto r = std::make_shared<Router>();
  r->GET("/x", [&calls](Exchange&) -> boost::asio::awaitable<void> {
    ++calls;
    co_return;
  });
  ServerSettings s;
  s.read_timeout_seconds = 1;
  TestServer srv(r, s);
  RawClient c(srv.Port());
  // The blank line that ends the header block is missing, so the server waits for more input until
  // the one-second limit passes.
  ASSERT_TRUE(c.Send("GET /x HTTP/1.1\r\nHost: t\r\n"));  // never finished
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_EQ(calls, 0);
}

TEST(Server, StartReportsBindFailureWithTheSystemError) {
  auto r = std::make_shared<Router>();
  TestServer first(r);
  ServerSettings s;
  // TestServer replaces only the default port by an ephemeral one, so the second server tries
  // exactly this port, which the first still holds.
  s.port = first.Port();
  TestServer second(r, s);
  auto res = second.StartResult();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().What(), "HttpServer Start ListenAndServe failed: listen tcp 127.0.0.1:" +
                                    std::to_string(first.Port()) + ": bind: Address already in use");
}

TEST(Server, HandlerHeadersCannotInjectLines) {
  auto r = std::make_shared<Router>();
  r->GET("/h", [](Exchange& c) -> boost::asio::awaitable<void> {
    c.SetHeader("X-Name", "a\r\nSet-Cookie: evil=1");
    co_return;
  });
  TestServer srv(r);
  auto res = Fetch(srv.Port(), "GET", "/h");
  ASSERT_TRUE(res);
  // CR and LF each turn into a blank, which gives the two spaces, and the rest stays part of the
  // X-Name value.
  EXPECT_EQ(res->Header("X-Name"), "a  Set-Cookie: evil=1");
  EXPECT_EQ(res->Header("Set-Cookie"), "");
}

}  // namespace
}  // namespace dbpg::http

// What one client can hold of the server: sockets, body bytes, time.
#include <dirent.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/server.hpp"
#include "http/test_support.hpp"

namespace dbpg::http {
namespace {

using testing::Fetch;
using testing::RawClient;
using testing::RequestText;
using testing::TestServer;
using namespace std::chrono_literals;

// Counts directory entries, so ".", ".." and the descriptor opendir itself uses are included. The
// surplus is the same on each call, which makes the number good for comparing two moments, not as
// an absolute count. Returns 0 if the directory cannot be opened.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// Polls `done` until it holds or the patience runs out.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = testing::kPatience) {
  // The condition is tested before the first sleep, so one that already holds costs no waiting.
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    if (done()) return true;
  }
  // A last look after the deadline, for a condition that came true during the final sleep.
  return done();
}

// Streams 64 KiB chunks until a write fails or the request ends, like the
// load-data handler does.
HandlerFunc Endless(std::shared_ptr<std::atomic<int>> ended) {
  // The lambda holds its own reference to the counter, so the counter lives as long as the route
  // does.
  return [ended](Exchange& c) -> boost::asio::awaitable<void> {
    c.SetHeader("Content-Type", "application/x-ndjson");
    (void)co_await c.WriteHeaderNow();
    // One byte short of 64 KiB: 65535 bytes here and the newline written after them make 65536.
    const std::string line(64 * 1024 - 1, 'x');
    while (!c.Ctx().Done() && !c.ClientGone()) {
      c.Write(line);
      c.Write("\n");
      // The coroutine is suspended here while the client does not read, so this is where a stalled
      // or lost connection shows up.
      if (!co_await c.Flush()) break;
    }
    // Counted after the loop, so a test can tell that the handler itself finished and not just
    // that its socket went away.
    ++*ended;
  };
}

// Echoes the body it reads, or the reason it could not.
HandlerFunc EchoBody() {
  return [](Exchange& c) -> boost::asio::awaitable<void> {
    auto read = co_await c.ReadBody();
    if (!read) {
      // The error is matched by kind, not by text: an oversized body answers 413, any other read
      // failure 400.
      c.SetStatus(read.error().Is(ErrBodyTooLarge()) ? 413 : 400);
      c.WriteString(read.error().What());
      co_return;
    }
    c.WriteString(c.Req().body);
  };
}

// Twenty streams are started, left to fill up and then reset. Three things have to come back down
// separately: the server's connection count, the running handlers and the process's descriptors.
TEST(Limits, ClientsThatStallThenResetLeaveNoSocketBehind) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto r = std::make_shared<Router>();
  r->GET("/stream", Endless(ended));
  TestServer srv(r);
  // Taken with the server already constructed, so the descriptors it holds by then belong to the
  // baseline, and before the first client connects.
  const int fds_before = OpenDescriptors();
  constexpr int kClients = 20;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto& c = clients.emplace_back(std::make_unique<RawClient>(srv.Port(), 10s, 4096));
    ASSERT_TRUE(c->Send(RequestText("GET", "/stream")));
    ASSERT_TRUE(c->ReadHead());
    // Having one chunk in hand proves that the handler is streaming before the client falls
    // silent.
    ASSERT_TRUE(c->ReadChunk());
  }
  // Nobody reads: every server write now waits on a full socket.
  std::this_thread::sleep_for(1500ms);
  // The stall alone must not have dropped anyone, otherwise the resets below would test nothing.
  EXPECT_EQ(srv.server().Connections(), static_cast<std::size_t>(kClients));
  for (auto& c : clients) c->Reset();
  // The clients live in this process too, so their sockets have to be gone before descriptors are
  // compared with the baseline.
  clients.clear();
  EXPECT_TRUE(Eventually([&] { return srv.server().Connections() == 0; })) << srv.server().Connections();
  EXPECT_TRUE(Eventually([&] { return *ended == kClients; })) << *ended;
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= fds_before; }))
      << OpenDescriptors() << " open, " << fds_before << " before";
  // And the server still serves.
  RawClient next(srv.Port(), 10s);
  ASSERT_TRUE(next.Send(RequestText("GET", "/stream")));
  ASSERT_TRUE(next.ReadHead());
}

TEST(Limits, ClientThatNeverReadsIsDroppedAfterTheWriteTimeout) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto r = std::make_shared<Router>();
  r->GET("/stream", Endless(ended));
  ServerSettings s;
  // The client neither closes nor resets, so the handler's loop can end only through the server
  // giving up on the blocked write.
  s.write_timeout = 500ms;
  TestServer srv(r, s);
  RawClient c(srv.Port(), 10s, 4096);
  ASSERT_TRUE(c.Send(RequestText("GET", "/stream")));
  ASSERT_TRUE(c.ReadHead());
  // Stays connected and silent: only the write bound can end this.
  EXPECT_TRUE(Eventually([&] { return *ended == 1; }));
  EXPECT_TRUE(Eventually([&] { return srv.server().Connections() == 0; }));
}

// Neither target reaches a ReadBody call: the first has no route and the second aborts with 501 at
// once.
TEST(Limits, RoutesThatDoNotTakeTheBodyAnswerWithoutReadingIt) {
  auto r = std::make_shared<Router>();
  r->POST("/unimplemented", [](Exchange& c) -> boost::asio::awaitable<void> {
    c.AbortWithStatus(501);
    co_return;
  });
  TestServer srv(r);
  for (const char* target : {"/nowhere", "/unimplemented"}) {
    SCOPED_TRACE(target);
    RawClient c(srv.Port());
    // 100 MiB announced, a few bytes sent, the client waiting for the answer
    // before sending more: only a server that does not read the body answers.
    ASSERT_TRUE(c.Send(std::string("POST ") + target +
                       " HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 104857600\r\n\r\n0123456789"));
    auto res = c.ReadHead();
    ASSERT_TRUE(res);
    // An interim 100 would invite the client to send the 100 MiB, which is what must not happen.
    EXPECT_NE(res->status, 100);
    EXPECT_EQ(res->status, std::string_view(target) == "/nowhere" ? 404 : 501);
    // With the body left unread, the connection cannot be reused: the remaining body bytes would
    // be taken for the next request.
    EXPECT_EQ(res->Header("Connection"), "close");
    EXPECT_TRUE(c.ClosedByPeer());
  }
}

// The limit of 1024 is passed in three ways: by a declared length of 200 MiB with no body sent, by
// a chunk of 0x7d0 = 2000 bytes that really arrives, and by a chunk size line alone. The last is
// the largest 64-bit value, so adding it to a count of bytes already read would wrap around to a
// small number.
TEST(Limits, BodiesOverTheLimitAreRefusedWithoutReadingTheRest) {
  auto r = std::make_shared<Router>();
  r->POST("/echo", EchoBody());
  ServerSettings s;
  s.max_body_bytes = 1024;
  TestServer srv(r, s);
  struct Case {
    const char* name;
    std::string request;
  };
  const std::string big(2000, 'b');
  const std::vector<Case> cases{
      {"declared length",
       "POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 209715200\r\n\r\n"},
      {"chunked", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + big + "\r\n"},
      {"chunk size 2^64-1", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawClient c(srv.Port());
    ASSERT_TRUE(c.Send(tc.request));
    auto res = c.Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413) << res->body;  // no 100 Continue first
    // EchoBody returns the error text: the part that names the limit comes first, followed by the
    // general cause.
    EXPECT_EQ(res->body, "http: request body larger than 1024 bytes: http: request body too large");
    EXPECT_EQ(res->Header("Connection"), "close");
    EXPECT_TRUE(c.ClosedByPeer());
  }
  // Within the limit, the body arrives whole, and 100 Continue comes first when asked for.
  RawClient c(srv.Port());
  // Only the head goes out at first; the five body bytes follow once the 100 has been read.
  ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  auto cont = c.ReadHead();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ASSERT_TRUE(c.Send("hello"));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  // Sent on the same connection, which a fully read body leaves usable, unlike the refused ones
  // above.
  auto again = c.Do("POST", "/echo", "kept alive");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "kept alive");
}

// Ten bytes are announced and five sent, so ReadBody can finish only by an error. The test
// shortens read_header_timeout and expects the body read to time out and the connection to close.
TEST(Limits, StalledBodyReadEndsTheRequest) {
  auto outcome = std::make_shared<std::string>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto r = std::make_shared<Router>();
  r->POST("/echo", [outcome, done](Exchange& c) -> boost::asio::awaitable<void> {
    auto read = co_await c.ReadBody();
    *outcome = read ? "read" : read.error().What();
    *done = true;
  });
  ServerSettings s;
  s.read_header_timeout = 300ms;
  TestServer srv(r, s);
  RawClient c(srv.Port());
  ASSERT_TRUE(c.Send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n12345"));
  EXPECT_TRUE(c.ClosedByPeer());
  // The string is a plain object written by the handler, so it may be read only after the atomic
  // flag is seen set; the handler sets the flag after the string.
  ASSERT_TRUE(Eventually([&] { return done->load(); }));
  EXPECT_EQ(*outcome, "http: request body read timed out");
  EXPECT_TRUE(Eventually([&] { return srv.server().Connections() == 0; }));
}

// Three connections meet two bounds: one sends nothing, one stops in the middle of its head, and
// one has completed a request and falls under the longer idle limit.
TEST(Limits, HeadMustArriveInTimeAndIdleConnectionsAreClosed) {
  auto r = std::make_shared<Router>();
  r->GET("/x", [](Exchange& c) -> boost::asio::awaitable<void> {
    c.WriteString("x");
    co_return;
  });
  ServerSettings s;
  s.read_header_timeout = 300ms;
  s.idle_timeout = 600ms;
  TestServer srv(r, s);

  RawClient silent(srv.Port());  // connects and sends nothing
  RawClient partial(srv.Port());
  ASSERT_TRUE(partial.Send("GET /x HTTP/1.1\r\nHost: t\r\n"));  // a head that never ends
  RawClient idle(srv.Port());
  auto first = idle.Do("GET", "/x");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  const auto kept = std::chrono::steady_clock::now();

  EXPECT_TRUE(silent.ClosedByPeer());
  EXPECT_TRUE(partial.ClosedByPeer());
  EXPECT_TRUE(idle.ClosedByPeer());
  // 500 ms lies between the two bounds of 300 and 600. It shows that the idle one applied and
  // leaves 100 ms of slack, because the server may start its clock before the client has read the
  // answer and noted the time.
  EXPECT_GE(std::chrono::steady_clock::now() - kept, 500ms);  // the idle bound, not the head bound
  EXPECT_TRUE(Eventually([&] { return srv.server().Connections() == 0; }));
}

// Clients beyond the connection cap wait in the listen queue (they are not
// refused) and are served as soon as an open connection ends.
TEST(Limits, ConnectionsBeyondTheCapWaitUntilOneEnds) {
  auto r = std::make_shared<Router>();
  r->GET("/x", [](Exchange& c) -> boost::asio::awaitable<void> {
    c.WriteString("x");
    co_return;
  });
  ServerSettings s;
  s.max_connections = 2;
  TestServer srv(r, s);
  auto first = std::make_unique<RawClient>(srv.Port());
  RawClient second(srv.Port());
  // A served request on both connections proves that the two places are taken before the third
  // client connects.
  ASSERT_EQ(first->Do("GET", "/x")->status, 200);
  ASSERT_EQ(second.Do("GET", "/x")->status, 200);
  RawClient third(srv.Port(), 1s);
  ASSERT_TRUE(third.Connected());  // taken by the kernel's queue
  ASSERT_TRUE(third.Send(RequestText("GET", "/x")));
  EXPECT_FALSE(third.Read()) << "served beyond the cap";
  // The waiting client is not counted, although its connect succeeded and its request is already
  // sent.
  EXPECT_EQ(srv.server().Connections(), 2u);
  // Ending the first connection frees a place. The third client does not repeat its request; the
  // one sent earlier is answered.
  first.reset();
  auto late = third.Read();
  ASSERT_TRUE(late) << "not served after a connection ended";
  EXPECT_EQ(late->status, 200);
}

// HTTP/1.0 has no chunked coding, so the end of the connection marks the end of the body. The
// handler asks for chunking and keep-alive itself, and the response must carry neither header.
TEST(Limits, Http10StreamEndsByClosingTheConnection) {
  auto r = std::make_shared<Router>();
  r->GET("/stream", [](Exchange& c) -> boost::asio::awaitable<void> {
    c.SetHeader("Content-Type", "application/x-ndjson");
    c.SetHeader("Transfer-Encoding", "chunked");
    c.SetHeader("Connection", "keep-alive");
    (void)co_await c.WriteHeaderNow();
    for (int i = 0; i < 3; ++i) {
      c.Write("{\"n\":" + std::to_string(i) + "}\n");
      (void)co_await c.Flush();
    }
    c.Write("{\"complete\":true}\n");  // sent when the chain returns
  });
  TestServer srv(r);
  RawClient c(srv.Port());
  ASSERT_TRUE(c.Send("GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto res = c.Read();  // no length, not chunked: the body runs to the close
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->Header("Transfer-Encoding"), "");
  EXPECT_EQ(res->Header("Content-Length"), "");
  EXPECT_EQ(res->Header("Connection"), "");
  EXPECT_EQ(res->body, "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n{\"complete\":true}\n");
  EXPECT_TRUE(c.ClosedByPeer());
}

// The count starts at zero, three answers of 1 MiB each are built and freed, and a release must
// follow once 100 ms pass quietly. At least one is expected rather than exactly one, since a slow
// run may have several quiet spells.
TEST(Limits, FreedMemoryIsHandedBackOnceTheServerIsQuiet) {
  auto r = std::make_shared<Router>();
  r->GET("/x", [](Exchange& c) -> boost::asio::awaitable<void> {
    c.WriteString(std::string(1 << 20, 'm'));
    co_return;
  });
  ServerSettings s;
  s.memory_release_after = 100ms;
  TestServer srv(r, s);
  EXPECT_EQ(srv.server().MemoryReleases(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Fetch(srv.Port(), "GET", "/x")->status, 200);
  EXPECT_TRUE(Eventually([&] { return srv.server().MemoryReleases() >= 1; }));
}

}  // namespace
}  // namespace dbpg::http

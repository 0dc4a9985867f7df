/*
 * Tests the load-data route from request body to streamed lines. The middleware handles the body
 * first, then LoadData takes row pieces and errors from the use case's channels and writes them as
 * newline-delimited JSON. Each test scripts what the producer sends, runs the route, and compares
 * the transport's chunks, the log and the count of refused sends. That count shows that the
 * producer was let go when the load ended early, instead of waiting on a channel nobody reads.
 */
#include <gtest/gtest.h>

#include "api/plugin_api/plugin_handler.hpp"
#include "api/test_use_case.hpp"
#include "rest_service/exchange_fixture.hpp"
#include "wire/server_errors/service_error.hpp"

namespace dbpg::api::plugin_api {
namespace {

using plugin_use_case::RowsPiece;
using testing::TestExchange;

// Compared as a whole vector, so the order of the headers counts too.
const std::vector<std::pair<std::string, std::string>> kStreamHeaders = {
    {"Content-Type", "application/x-ndjson"},
    {"Cache-Control", "no-cache"},
    {"Connection", "keep-alive"},
    {"Transfer-Encoding", "chunked"},
};

// A whole chunk in one piece: its rows as the producer encoded them.
RowsPiece Batch(std::string rows, bool complete) { return {std::move(rows), true, complete}; }

struct LoadFixture {
  std::shared_ptr<testing::BaseUseCase> use_case = std::make_shared<testing::BaseUseCase>();
  std::shared_ptr<Handler> handler = NewHandler(rest_service::NewRestService(), use_case);
  std::shared_ptr<testing::LogCapture> log = testing::LogCapture::Install();

  // Runs the route as registered: the middleware, then LoadData.
  void Call(TestExchange& t) {
    // The order matters: LoadData needs the "body" key, which is absent when the middleware has
    // not run.
    t.ex.SetRoute("/api/v1/load-data", {},
                  {Func(handler, &Handler::LoadDataMiddleware), Func(handler, &Handler::LoadData)});
    testing::Run([&]() { return t.ex.Next(); });
  }

  // Matches the full message, at Error level only.
  bool Logged(std::string_view text) {
    for (const auto& [level, message] : log->Lines())
      if (level == observability::Level::Error && message == text) return true;
    return false;
  }
};

TEST(LoadData, StreamsOneFlushedLinePerChunkUntilTheLastOne) {
  LoadFixture f;
  // The third batch is marked complete, so the error after it must never reach the client. The
  // empty second batch still makes a line, with "data":[].
  f.use_case->script = {Batch(R"({"a":null,"b":1})", false), Batch("", false), Batch(R"({"s":"x"})", true),
                        core::Error::New("never sent")};
  TestExchange t(R"({"limit":2,"query_fields":[{"name":"sql","value":"select 1"}]})");
  f.Call(t);
  EXPECT_EQ(t.transport.head_status, 200);
  EXPECT_EQ(t.transport.head_headers, kStreamHeaders);
  const std::vector<std::string> want = {
      R"({"data":[{"a":null,"b":1}],"progress":0,"total":0,"complete":false,"error":""})"
      "\n",
      R"({"data":[],"progress":0,"total":0,"complete":false,"error":""})"
      "\n",
      R"({"data":[{"s":"x"}],"progress":0,"total":0,"complete":true,"error":""})"
      "\n",
  };
  // Compares chunk by chunk, not as joined text, which proves that each line was written on its
  // own.
  EXPECT_EQ(t.transport.chunks, want);
  ASSERT_TRUE(f.use_case->last_load);
  EXPECT_EQ(f.use_case->last_load->Limit, 2);
  // The load ended after the last chunk, so the producer's next send was refused.
  EXPECT_EQ(*f.use_case->sends_refused, 1);
}

TEST(LoadData, ProducerErrorBecomesOneErrorChunkWithTheInnermostCause) {
  LoadFixture f;
  auto cause = core::Error::New("password authentication failed for user \"u\"");
  // Each Wrap puts its text in front. The client gets only the innermost message, while the log
  // line below holds the entire chain.
  f.use_case->script = {Batch(R"({"a":1})", false),
                        cause.Wrap("connect failed").Wrap("module_use_case useCase read Connect failed")};
  TestExchange t(R"({"limit":1})");
  f.Call(t);
  EXPECT_EQ(t.transport.head_status, 200);
  // One chunk for the batch and one for the error. No line was open when the error came, so its
  // "data" is null and not a list.
  ASSERT_EQ(t.transport.chunks.size(), 2u);
  EXPECT_EQ(
      t.transport.chunks[1],
      R"({"data":null,"progress":0,"total":0,"complete":false,"error":"password authentication failed for user \"u\""})"
      "\n");
  EXPECT_TRUE(
      f.Logged("module_use_case useCase read Connect failed: connect failed: password authentication failed "
               "for user \"u\""));
}

// Pieces of encoded rows: each flushed as it comes, every chunk one line; an
// error while a line is open closes it with the rows so far.
TEST(LoadData, PiecesMakeOneLinePerChunkAndAnErrorClosesAnOpenLine) {
  // The tail shared by the expected lines, up to the value of "complete".
  const std::string done = R"(],"progress":0,"total":0,"complete":)";
  struct Case {
    std::vector<std::variant<RowsPiece, core::Error>> script;
    std::vector<std::string> chunks;
  };
  // In a RowsPiece the second value ends the line and the third marks the last chunk. In the first
  // case {"a":1} opens a line and ,{"a":2} closes it, with the comma supplied by the producer. The
  // next line is still open when the error arrives, so it gets the tail with the innermost cause.
  // In the last case the error comes first, and the piece after it is not sent.
  const Case cases[] = {
      {{RowsPiece{R"({"a":1})", false, false}, RowsPiece{R"(,{"a":2})", true, false},
        RowsPiece{R"({"a":3})", false, false}, core::Error::New("division by zero").Wrap("read failed")},
       {R"({"data":[{"a":1})",
        R"(,{"a":2})" + done +
            R"(false,"error":""})"
            "\n",
        R"({"data":[{"a":3})",
        done + R"(false,"error":"division by zero"})"
               "\n"}},
      {{RowsPiece{R"({"a":1})", true, false}, RowsPiece{"", true, true}},
       {R"({"data":[{"a":1})" + done +
            R"(false,"error":""})"
            "\n",
        R"({"data":[)" + done +
            R"(true,"error":""})"
            "\n"}},
      {{core::Error::New("connect failed"), RowsPiece{"", true, true}},
       {R"({"data":null,"progress":0,"total":0,"complete":false,"error":"connect failed"})"
        "\n"}},
  };
  for (const auto& c : cases) {
    LoadFixture f;
    f.use_case->script = c.script;
    TestExchange t(R"({"limit":2})");
    f.Call(t);
    EXPECT_EQ(t.transport.chunks, c.chunks);
  }
}

TEST(LoadData, BadBodiesGetAnOrdinaryErrorResponseAndNoStream) {
  struct Case {
    std::string body;
    int status;
    std::string body_start;
  };
  // Text that is not JSON is a 500, while a parsed limit out of range is a 400: -1 is too low and
  // 1000001 too high.
  const Case cases[] = {
      {"not json", 500, R"({"code":"internal server error","Title")"},
      {R"({"limit":-1})", 400, R"({"code":"bad request","httpCode":400,"title":"Bad request","message":"limit -1)"},
      {R"({"limit":1000001})", 400, R"({"code":"bad request")"},
  };
  for (const auto& c : cases) {
    LoadFixture f;
    TestExchange t(c.body);
    f.Call(t);
    EXPECT_EQ(t.ex.Status(), c.status) << c.body;
    EXPECT_TRUE(t.ex.Body().starts_with(c.body_start)) << t.ex.Body();
    EXPECT_FALSE(t.ex.Streaming());
    EXPECT_EQ(t.transport.head_status, 0);
    // Still unset, so the request was turned down before the use case was asked to load.
    EXPECT_FALSE(f.use_case->last_load);
  }
}

TEST(LoadData, StopsWhenTheClientIsGoneOrAWriteFails) {
  {
    LoadFixture f;
    f.use_case->script = {Batch("", false), Batch("", false), Batch("", true)};
    TestExchange t("{}");
    // The first chunk goes out and the second write fails, which leaves the third batch to be
    // refused.
    t.transport.fail_after_chunks = 1;
    f.Call(t);
    EXPECT_EQ(t.transport.chunks.size(), 1u);
    EXPECT_TRUE(f.Logged(
        "plugin_api Handler LoadData writeChunk failed: module_api - writeChunk Write failed: write: broken pipe"));
    EXPECT_EQ(*f.use_case->sends_refused, 1);  // the producer was released, not left waiting
  }
  {
    LoadFixture f;
    f.use_case->script = {Batch("", false), Batch("", true)};
    TestExchange t("{}");
    // The client is gone from the start, so not even the first batch is written.
    t.transport.gone = true;
    f.Call(t);
    EXPECT_TRUE(t.transport.chunks.empty());
    EXPECT_TRUE(f.Logged("client gone in middle of stream"));
    EXPECT_EQ(*f.use_case->sends_refused, 1);
  }
}

TEST(LoadData, StopsWhenTheRequestContextEnds) {
  LoadFixture f;
  f.use_case->script = {Batch("", true)};
  auto ctx = core::Context{}.WithCancel();
  // Cancelled before the call, so the single batch is refused and no chunk is written.
  ctx.Cancel();
  TestExchange t("{}", ctx);
  f.Call(t);
  EXPECT_TRUE(t.transport.chunks.empty());
  EXPECT_TRUE(f.Logged("context canceled"));
  EXPECT_EQ(*f.use_case->sends_refused, 1);
}

TEST(LoadData, WithoutTheMiddlewareIsAProgrammingError) {
  LoadFixture f;
  TestExchange t("{}");
  // Calls LoadData alone, so nothing has stored the parsed body. This surfaces as a
  // std::logic_error and not as an HTTP answer.
  auto fn = Func(f.handler, &Handler::LoadData);
  try {
    testing::Run([&]() { return fn(t.ex); });
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Key \"body\" does not exist");
  }
}

}  // namespace
}  // namespace dbpg::api::plugin_api

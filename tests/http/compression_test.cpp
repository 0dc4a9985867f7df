// Compressed answers: each flush decodable on its own, buffered answers
// compressed past the threshold, and nothing changed for clients that do not ask.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/body_encoder.hpp"
#include "http/decoders.hpp"
#include "http/server.hpp"
#include "http/test_support.hpp"

namespace dbpg::http {
namespace {

using enum ContentCoding;
using testing::Decoder;
using testing::RawClient;
using testing::RequestText;
using testing::TestServer;

// The range is half open, so Rows(0, 2) and Rows(2, 5000) join without a gap or a repeat. The text
// depends only on the bounds, which lets a test build the expected output again instead of storing
// it.
std::string Rows(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i)
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"row )" + std::to_string(i) + "\"}\n";
  return out;
}

TEST(BodyEncoder, EveryEncodeIsDecodableAtOnceAndFinishEndsTheStream) {
  for (auto coding : {kGzip, kZstd}) {
    SCOPED_TRACE(std::string(CodingName(coding)));
    auto encoder = MakeBodyEncoder(coding, 1);
    ASSERT_TRUE(encoder && *encoder);
    // One decoder reads all batches, because they are parts of a single compressed stream and
    // later ones may refer back to earlier data.
    Decoder decoder(coding);
    std::string plain, wire;
    for (int batch = 0; batch < 3; ++batch) {
      // Batch 1, for example, covers rows 1000 to 1499 in the first part and 1500 to 1999 in the
      // second.
      const std::string a = Rows(batch * 1000, batch * 1000 + 500), b = Rows(batch * 1000 + 500, batch * 1000 + 1000);
      // The empty part in the middle must neither add output nor end the stream.
      const std::string_view parts[] = {a, "", b};
      std::string out;
      ASSERT_TRUE((*encoder)->Encode(parts, out));
      plain += a + b;
      wire += out;
      // Everything handed in so far comes out of what was written so far.
      EXPECT_EQ(decoder.Feed(out), a + b);
      EXPECT_FALSE(decoder.Ended());
    }
    std::string tail;
    ASSERT_TRUE((*encoder)->Finish(tail));
    // Every row was already flushed, so the tail may carry only the end of the stream and no text.
    EXPECT_EQ(decoder.Feed(tail), "");
    EXPECT_TRUE(decoder.Ended());
    std::printf("%s level 1: %zu -> %zu bytes (%.1fx), compressor state %zu bytes\n", CodingName(coding).data(),
                plain.size(), wire.size() + tail.size(), double(plain.size()) / double(wire.size() + tail.size()),
                (*encoder)->StateBytes());
    // The bound is 4 MiB of compressor state at level 1.
    EXPECT_LT((*encoder)->StateBytes(), std::size_t{4} << 20);
  }
}

// Gzip is refused just below 1 and just above 9. Zstd's own library knows levels above 9, so the
// refusal of 10 is a limit of this encoder, while negative levels, zstd's fast ones, are accepted.
TEST(BodyEncoder, LevelsOutsideTheCodingsRangeAreRefused) {
  EXPECT_FALSE(MakeBodyEncoder(kGzip, 0));
  EXPECT_FALSE(MakeBodyEncoder(kGzip, 10));
  EXPECT_FALSE(MakeBodyEncoder(kZstd, 10));
  EXPECT_TRUE(MakeBodyEncoder(kZstd, -7));
}

ServerSettings Offering(std::vector<ContentCoding> codings) {
  ServerSettings s;
  s.compression = std::move(codings);
  return s;
}

TEST(ServerCompression, StreamedChunksAreDecodableOneByOneWhileTheHandlerWaits) {
  for (auto coding : {kGzip, kZstd}) {
    SCOPED_TRACE(std::string(CodingName(coding)));
    // A cancellable context serves as a one-time gate: the handler's copy waits on it until the
    // test calls Cancel.
    auto gate = core::Context::Background().WithCancel();
    auto r = std::make_shared<Router>();
    r->GET("/stream", [gate](Exchange& c) -> boost::asio::awaitable<void> {
      c.SetHeader("Content-Type", "application/x-ndjson");
      if (!co_await c.WriteHeaderNow()) co_return;
      c.Write(Rows(0, 2));
      (void)co_await c.Flush();
      co_await gate.Wait();  // the client decodes the first chunk before this ends
      const std::string more = Rows(2, 5000);
      // The parts are only views, so the string behind them has to stay alive in the coroutine
      // until the flush has finished.
      const std::string_view parts[] = {more};
      (void)co_await c.FlushParts(parts);
      c.Write("last\n");  // sent when the chain returns
    });
    // The server offers both codings while the client names one, so the gzip round also shows that
    // the client's header outweighs the order of the offer.
    TestServer srv(r, Offering({kZstd, kGzip}));
    RawClient c(srv.Port());
    ASSERT_TRUE(
        c.Send(RequestText("GET", "/stream", "", "Accept-Encoding: " + std::string(CodingName(coding)) + "\r\n")));
    auto head = c.ReadHead();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->Header("Content-Encoding"), CodingName(coding));
    EXPECT_EQ(head->Header("Vary"), "Accept-Encoding");
    EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
    Decoder decoder(coding);
    // Reads exactly one chunk and decodes it alone. When no chunk comes, the placeholder text is
    // fed instead and the comparison fails.
    auto next = [&] { return decoder.Feed(c.ReadChunk().value_or("(no chunk)")); };
    // This must come before the gate opens. The handler is still waiting, so the rows can only
    // arrive if the first flush sent them completely.
    EXPECT_EQ(next(), Rows(0, 2));
    gate.Cancel();
    EXPECT_EQ(next(), Rows(2, 5000));
    EXPECT_EQ(next(), "last\n");
    // The last text and the end of the compressed stream come as separate chunks, so the decoder
    // is not yet done here.
    EXPECT_FALSE(decoder.Ended());
    EXPECT_EQ(next(), "");  // the compressed stream's end
    EXPECT_TRUE(decoder.Ended());
    EXPECT_EQ(c.ReadChunk(), "");  // then the chunked body's end
  }
}

TEST(ServerCompression, BufferedAnswersAreCompressedPastTheThresholdOnlyWhenAskedAndSuccessful) {
  // The handlers capture these strings by reference. They are declared before the server and so
  // outlive it.
  const std::string large = "[" + std::string(4000, '7') + "]", small = "[1,2,3]";
  auto r = std::make_shared<Router>();
  r->GET("/large", [&](Exchange& c) -> boost::asio::awaitable<void> {
    c.JSON(200, large);
    co_return;
  });
  r->GET("/small", [&](Exchange& c) -> boost::asio::awaitable<void> {
    c.JSON(200, small);
    co_return;
  });
  r->GET("/error", [&](Exchange& c) -> boost::asio::awaitable<void> {
    c.JSON(400, large);
    co_return;
  });
  r->GET("/text", [&](Exchange& c) -> boost::asio::awaitable<void> {
    c.SetHeader("Content-Type", "text/plain");
    c.Write(large);
    co_return;
  });
  struct Case {
    std::string path, accept;
    ContentCoding want;
    // Vary does not follow from whether this answer was compressed. The small answer has it
    // although it stays plain, while the error and the text answer never vary with the request and
    // go without.
    bool vary;
  };
  // The large body is 4002 bytes and the small one 7, on either side of the threshold. The error
  // and text routes send the large body too, so size cannot be why they stay plain.
  const std::vector<Case> cases = {
      {"/large", "gzip", kGzip, true},     {"/large", "zstd;q=1, gzip;q=0.5", kZstd, true},
      {"/large", "", kIdentity, true},     {"/large", "identity", kIdentity, true},
      {"/small", "gzip", kIdentity, true}, {"/error", "gzip", kIdentity, false},
      {"/text", "gzip", kIdentity, false},
  };
  TestServer srv(r, Offering({kZstd, kGzip}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.accept);
    // An empty accept value sends no Accept-Encoding header at all, which is a different request
    // from one with an empty header.
    const std::string header = c.accept.empty() ? "" : "Accept-Encoding: " + c.accept + "\r\n";
    auto res = testing::Fetch(srv.Port(), "GET", c.path, "", header);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->Header("Content-Encoding"), c.want == kIdentity ? "" : CodingName(c.want));
    EXPECT_EQ(res->Header("Vary"), c.vary ? "Accept-Encoding" : "");
    // For kIdentity the decoder hands the body back unchanged, so one comparison serves all cases.
    Decoder decoder(c.want);
    EXPECT_EQ(decoder.Feed(res->body), c.path == "/small" ? small : large);
    // A buffered answer has to hold the complete compressed stream, its end included, and not just
    // enough to decode the text.
    if (c.want != kIdentity) {
      EXPECT_TRUE(decoder.Ended());
    }
  }
}

TEST(ServerCompression, NothingChangesWhenNoCodingIsOffered) {
  const std::string large = "[" + std::string(4000, '7') + "]";
  auto r = std::make_shared<Router>();
  r->GET("/large", [&](Exchange& c) -> boost::asio::awaitable<void> {
    c.JSON(200, large);
    co_return;
  });
  // Without compression settings no coding is offered. The answer then cannot depend on
  // Accept-Encoding, so Vary must be missing too, even though the client asks for both codings and
  // the body is as large as the one compressed above.
  TestServer srv(r);
  auto res = testing::Fetch(srv.Port(), "GET", "/large", "", "Accept-Encoding: gzip, zstd\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Header("Content-Encoding"), "");
  EXPECT_EQ(res->Header("Vary"), "");
  EXPECT_EQ(res->body, large);
}

}  // namespace
}  // namespace dbpg::http

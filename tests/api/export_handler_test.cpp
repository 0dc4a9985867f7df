/*
 * Runs the export handler against an exporter that renders rows to text, with a recording
 * transport in place of a socket. A request body holds a JSON array of columns followed by one
 * array per row; the rows reach the exporter through a channel, and the stream it returns comes
 * back as response chunks. The tests compare those chunks, or the ordinary response body when the
 * export fails before any head is sent. The exporter and its streams share one closed flag, so a
 * test can tell that the stream was closed.
 */
#include "api/export_api/export_handler.hpp"

#include <gtest/gtest.h>

#include "api/test_use_case.hpp"
#include "plugin_use_case/exporter_interface.hpp"
#include "rest_service/exchange_fixture.hpp"

namespace dbpg::api::export_api {
namespace {

using plugin_use_case::ExportParams;
using testing::TestExchange;

// Serves a string as a stream. The closed flag is shared with the creator, so it can still be read
// after the handler has destroyed the stream.
class StringStream : public plugin_use_case::ReadCloser {
 public:
  explicit StringStream(std::string data, std::shared_ptr<bool> closed) : data_(std::move(data)), closed_(closed) {}
  boost::asio::awaitable<core::Result<std::size_t>> Read(const core::Context&, std::span<char> buf) override {
    // Copies no more than what is left, so pos_ never passes the end and the subtraction cannot
    // wrap. Once the data is used up, each read returns 0, which marks the end.
    const std::size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    co_return n;
  }
  boost::asio::awaitable<core::Result<void>> Close() override {
    *closed_ = true;
    co_return core::Result<void>{};
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::shared_ptr<bool> closed_;
};

// Writes each row as a line "a,b"; a row of the wrong width fails the export.
class Exporter : public testing::BaseUseCase, public plugin_use_case::ExporterInterface {
 public:
  boost::asio::awaitable<core::Result<std::string>> CreateArchive(const core::Context&) override {
    co_return std::string("arc-1");
  }
  boost::asio::awaitable<core::Result<void>> ExportToArchive(const core::Context& ctx,
                                                             const plugin_use_case::ArchiveParams& archive,
                                                             const ExportParams& params) override {
    // Recorded before the id is checked, so a call with an unknown id replaces it too.
    last_archive = archive;
    // The wrap gives this error a source, unlike the bare sentinel in DownloadArchive; the
    // Archives test relies on the difference.
    if (archive.ID != "arc-1") co_return core::Fail(plugin_use_case::ErrArchiveNotExistOrInUse().Wrap("lookup"));
    auto text = co_await Render(ctx, params);
    if (!text) co_return core::Fail(text.error());
    co_return core::Result<void>{};
  }
  boost::asio::awaitable<core::Result<std::unique_ptr<plugin_use_case::ReadCloser>>> Export(
      const core::Context& ctx, const ExportParams& params) override {
    auto text = co_await Render(ctx, params);
    if (!text) co_return core::Fail(text.error());
    co_return std::make_unique<StringStream>(*text, closed);
  }
  boost::asio::awaitable<core::Result<std::unique_ptr<plugin_use_case::ReadCloser>>> DownloadArchive(
      const core::Context&, const std::string& id) override {
    if (id != "arc-1") co_return core::Fail(plugin_use_case::ErrArchiveNotExistOrInUse());
    co_return std::make_unique<StringStream>("zip", closed);
  }

  std::optional<plugin_use_case::ArchiveParams> last_archive;
  // One flag for all streams of this exporter; nothing resets it between calls.
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);

 private:
  // Builds the whole text before returning: a heading line such as "a:int;b:text;", then one line
  // per row. A failure therefore comes out before any stream exists.
  static boost::asio::awaitable<core::Result<std::string>> Render(const core::Context& ctx, const ExportParams& p) {
    std::string out;
    for (const auto& c : p.ColumnsInfo) out += c.Name + ":" + c.ColumnType + ";";
    out += "\n";
    // Ends when Receive yields no row and returns the text so far as a success. Bad input after a
    // good row is thus not reported from here.
    while (auto row = co_await p.RowsChan->Receive(ctx)) {
      if (row->size() != p.ColumnsInfo.size()) {
        co_return core::Fail(
            core::Error::Of(plugin_use_case::ColumnNumberMismatchError{static_cast<std::int64_t>(p.ColumnsInfo.size()),
                                                                       static_cast<std::int64_t>(row->size())})
                .Wrap("export row"));
      }
      for (const auto& v : *row) {
        // Guards the row contract: 1 in the request must arrive as the double 1.0, which the
        // writer prints as 1 again.
        if (v.is_int64() || v.is_uint64()) co_return core::Fail("numbers must arrive as doubles");
        // A fresh writer per value appends to the same string. The comma is added by hand after
        // each cell, so [1,"x"] gives 1,"x", with a trailing comma.
        wire::types::JsonWriter(out).Value(v);
        out += ",";
      }
      out += "\n";
    }
    co_return out;
  }
};

struct Fixture {
  std::shared_ptr<Exporter> use_case = std::make_shared<Exporter>();
  std::shared_ptr<Handler> handler = NewHandler(rest_service::NewRestService(), use_case);

  void Call(TestExchange& t, Operation op, std::vector<std::pair<std::string, std::string>> params = {}) {
    t.ex.SetRoute("/route", std::move(params), {});
    // Kept in a local because the lambda below refers to it while the coroutine runs.
    auto fn = Func(handler, op);
    testing::Run([&]() { return fn(t.ex); });
  }
};

// Joins the chunks, so the tests do not depend on where the output was split.
std::string Sent(const TestExchange& t) {
  std::string out;
  for (const auto& c : t.transport.chunks) out += c;
  return out;
}

TEST(ExportHandler, ExportStreamsTheProducedFile) {
  Fixture f;
  TestExchange t(R"([{"name":"a","column_type":"int"},{"name":"b","column_type":"text"}] [1,"x"]
                  [2,null])");
  f.Call(t, &Handler::Export);
  EXPECT_EQ(t.transport.head_status, 200);
  EXPECT_EQ(t.transport.head_headers.at(0),
            (std::pair<std::string, std::string>{"Content-Type", "application/octet-stream"}));
  EXPECT_EQ(Sent(t), "a:int;b:text;\n1,\"x\",\n2,null,\n");
  EXPECT_TRUE(*f.use_case->closed);

  // Columns without rows are a valid export: the heading line alone is sent.
  TestExchange empty(R"([{"name":"a","column_type":"int"}])");
  f.Call(empty, &Handler::Export);
  EXPECT_EQ(Sent(empty), "a:int;\n");
}

TEST(ExportHandler, ExportFailures) {
  struct Case {
    std::string body;
    int status;
    std::string body_part;
  };
  const Case cases[] = {
      {"{oops", 400, R"("message":"invalid json format","error":"invalid JSON: )"},
      {R"([{"name":"a"},{"name":"b"}] [1,2,3])", 400,
       R"("message":"num of expected and actual columns mismatch","error":"got row with 3 columns, but expected 2")"},
      {R"([{"name":"a"}] [1] {"not":"a list"})", 500, R"("SourceError":{})"},
      {R"([{"name":"a"}] [1] [2)", 500, R"("HttpCode":500)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    TestExchange t(c.body);
    f.Call(t, &Handler::Export);
    EXPECT_EQ(t.ex.Status(), c.status) << c.body;
    EXPECT_NE(t.ex.Body().find(c.body_part), std::string::npos) << t.ex.Body();
    // No head went to the transport, so the status and the JSON error could still be chosen. This
    // holds even where a good row came before the bad one.
    EXPECT_EQ(t.transport.head_status, 0);
  }
}

TEST(ExportHandler, Archives) {
  Fixture f;
  TestExchange create("");
  f.Call(create, &Handler::CreateArchive);
  EXPECT_EQ(create.ex.Body(), R"({"id":"arc-1"})");

  TestExchange page(R"([{"name":"a"}] [1])");
  f.Call(page, &Handler::ExportToArchive, {{"id", "arc-1"}, {"page_name", "p1"}});
  EXPECT_EQ(page.ex.Status(), 200);
  // A success without a body is expected to report -1, while the 501 answers of a missing
  // capability report 0.
  EXPECT_EQ(page.ex.BodySize(), -1);
  ASSERT_TRUE(f.use_case->last_archive);
  EXPECT_EQ(f.use_case->last_archive->NewPageName, "p1");

  // The wrapped sentinel still maps to 400, and its source text fills the "error" member.
  TestExchange missing(R"([{"name":"a"}])");
  f.Call(missing, &Handler::ExportToArchive, {{"id", "nope"}, {"page_name", "p1"}});
  EXPECT_EQ(missing.ex.Status(), 400);
  EXPECT_NE(missing.ex.Body().find(
                R"("message":"archive with provided id not exist or in use","error":"archive not exist or in use")"),
            std::string::npos)
      << missing.ex.Body();

  TestExchange download("");
  f.Call(download, &Handler::DownloadArchive, {{"id", "arc-1"}});
  EXPECT_EQ(Sent(download), "zip");

  TestExchange gone("");
  f.Call(gone, &Handler::DownloadArchive, {{"id", "other"}});
  EXPECT_EQ(gone.ex.Status(), 400);
  // The sentinel itself wraps nothing, so there is no source to show.
  EXPECT_EQ(gone.ex.Body().find(R"("error")"), std::string::npos) << gone.ex.Body();
}

}  // namespace
}  // namespace dbpg::api::export_api

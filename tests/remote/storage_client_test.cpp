/*
 * Drives the storage client over real sockets against a fake registry, which tells it where
 * storage is, and a loopback server that plays storage. A test runs one client coroutine to its
 * end with RunCo, then checks the result, the requests storage recorded, or the lines the logger
 * caught. To provoke connection failures, tests make the registry hand out the address of a closed
 * port or of a peer that resets the connection. Retry waits go through RecordedWaits, so they cost
 * about a millisecond.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "fake_registry.hpp"
#include "remote/storage_client/client.hpp"
#include "remote_test_support.hpp"
#include "wire/authentication/authentication.hpp"

namespace asio = boost::asio;

namespace dbpg::remotetest {
namespace {

// The fake's answer wherever Storage has no special case. The lifetime of 3600000000000 ns is 3600
// seconds, one hour.
constexpr const char* kMeta =
    R"({"relative_path":"dir/f.txt","name":"f.txt","original_name":"orig.txt","bucket_name":"b","is_directory":false,)"
    R"("create_date":"2024-01-02T03:04:05Z","is_temporary":true,"time_to_live_nanoseconds":3600000000000})";

// What the fake answers its health check with.
std::atomic<int> health_status{200};

// The order of the checks matters: missing.txt has to come before the general GET rule, which
// would answer it with 200. That rule's prefix ends in a slash, so
// "/api/module/v1/storage-meta/..." does not match it and gets kMeta.
FakeResponse Storage(const FakeRequest& r) {
  if (r.path == "/api/health-check") return {health_status.load(), health_status == 200 ? "ok" : "down"};
  if (r.path == "/api/module/v1/storage/missing.txt") return {404, "gone"};
  if (r.path.rfind("/api/module/v1/storage/", 0) == 0 && r.method == "GET") return {200, "file-bytes", "text/plain"};
  if (r.method == "DELETE") return {500, "oops"};
  return {200, kMeta};
}

// The parts of a multipart body in order: (headers, content).
std::vector<std::pair<std::string, std::string>> Parts(const std::string& body, const std::string& boundary) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string delim = "--" + boundary;
  std::size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    // Two dashes straight after the delimiter mark the end of the whole body.
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CRLF
    const std::size_t head_end = body.find("\r\n\r\n", pos);
    const std::size_t next = body.find("\r\n" + delim, head_end);
    // Both searches are checked here, since a find that starts at npos also gives npos. A
    // malformed body ends the loop with the parts found so far, and the callers' count of parts
    // then fails.
    if (head_end == std::string::npos || next == std::string::npos) break;
    // The 4 skips the blank line after the headers, and the CRLF before the next delimiter is not
    // content. With head_end at 50 and content "abc", next is 57 and the length is 57 - 50 - 4 =
    // 3.
    out.emplace_back(body.substr(pos, head_end - pos), body.substr(head_end + 4, next - head_end - 4));
    // Lands on the delimiter itself, which the next round steps over.
    pos = next + 2;
  }
  return out;
}

// Googletest builds a new fixture for each test, so the recorded requests start empty. The client
// comes last because its initializer uses registry, logger and waits; it is also destroyed first,
// and the sleep function it was given points into waits.
class StorageClientTest : public ::testing::Test {
 protected:
  FakeRegistry registry;
  LoopbackServer storage{Storage};
  std::shared_ptr<CaptureLogger> logger = std::make_shared<CaptureLogger>();
  RecordedWaits waits;
  std::shared_ptr<remote::storage_client::Interface> client = remote::storage_client::NewClient(
      remote::NewHTTPClientService(),
      remote::discovery_client::NewClient(remote::NewHTTPClientService(), {},
                                          {"", "", "database-postgres", "", "plugin_sql", registry.Url(), ""}),
      "database-postgres",
      {remote::storage_client::ClientWithLogger(logger),
       remote::storage_client::ClientWithDiscoveryOptions(
           {remote::discovery_client::DiscoveryWithBackoffOptions({remote::tools::BackoffWithSleep(waits.Sleep())})})});

  // The address lookups give unless a test queues another or replaces it.
  void SetUp() override { registry.SetServiceUrl(storage.Url()); }

  static core::Context UserCtx() {
    return core::Context::Background().WithValue(wire::types::kAuthenticationInfoKey,
                                                 wire::types::AuthenticationInfo{5, "ann", false});
  }
  // Needs at least one recorded request, because back() on an empty vector is undefined.
  FakeRequest Last() const { return storage.Requests().back(); }
};

TEST_F(StorageClientTest, PutFileTmpSendsFileThenLifetimeWithoutIdentity) {
  remote::storage_client::RequestPutFileTmp req{remote::StringStream("hello, storage"), "report.csv", 3600000000000};
  auto meta = RunCo(client->PutFileTmp(UserCtx(), std::move(req)));
  ASSERT_TRUE(meta) << meta.error().What();
  EXPECT_EQ(meta->RelativePath, "dir/f.txt");
  EXPECT_EQ(meta->TimeToLiveNanoseconds, 3600000000000);

  const FakeRequest r = Last();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/api/module/v1/storage");
  // The context does carry a user, so the missing headers show that a temporary upload leaves the
  // identity out.
  EXPECT_FALSE(r.HasHeader("Module-Name"));
  EXPECT_FALSE(r.HasHeader("Authentication"));
  EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
  const std::string type = r.Header("Content-Type");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  const auto parts = Parts(r.body, type.substr(std::string("multipart/form-data; boundary=").size()));
  ASSERT_EQ(parts.size(), 2u) << r.body;
  EXPECT_NE(parts[0].first.find(R"(name="file"; filename="report.csv")"), std::string::npos);
  EXPECT_EQ(parts[0].second, "hello, storage");
  EXPECT_NE(parts[1].first.find(R"(name="time_to_live_nanoseconds")"), std::string::npos);
  EXPECT_EQ(parts[1].second, "3600000000000");
  EXPECT_TRUE(r.body.ends_with("--\r\n"));
}

TEST_F(StorageClientTest, PutFileStreamsALargeFileWithIdentity) {
  // The odd 17 bytes keep the size, 3145745, off any power-of-two buffer boundary. The pattern
  // repeats only every 251 bytes, so blocks of such a size that were swapped or sent twice would
  // show in the comparison.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  remote::storage_client::RequestPutFile req{remote::StringStream(content), "big.bin"};
  ASSERT_TRUE(RunCo(client->PutFile(UserCtx(), std::move(req))));
  const FakeRequest r = Last();
  EXPECT_EQ(r.path, "/api/module/v1/persistent-storage");
  EXPECT_EQ(r.Header("Module-Name"), "database-postgres");
  EXPECT_EQ(r.Header("Authentication"), (wire::types::AuthenticationInfo{5, "ann", false}.ToBase64()));
  const std::string type = r.Header("Content-Type");
  const auto parts = Parts(r.body, type.substr(type.find('=') + 1));
  ASSERT_EQ(parts.size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content.
  EXPECT_TRUE(parts[0].second == content);
}

TEST_F(StorageClientTest, UploadThatFoundNoConnectionIsSentWholeOnRetry) {
  // The first lookup leads to a port that refuses the connection, before any of the file is read.
  // The stream is still whole, so the second attempt can send all of it to the real fake.
  registry.QueueServiceUrls({"http://127.0.0.1:" + std::to_string(ClosedPort())});
  const std::string content(100 * 1024, 'k');
  remote::storage_client::RequestPutFile req{remote::StringStream(content), "k.bin"};
  auto meta = RunCo(client->PutFile(UserCtx(), std::move(req)));
  ASSERT_TRUE(meta) << meta.error().What();
  EXPECT_EQ(logger->Matching(observability::Level::Error, "DiscoveryWrapper Do failed [0/3]").size(), 1u);
  const FakeRequest r = Last();
  const std::string type = r.Header("Content-Type");
  const auto parts = Parts(r.body, type.substr(type.find('=') + 1));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].second == content);
}

// Accepts one connection, reads a little of it, then drops it.
class DroppingPeer {
 public:
  // The acceptor already listens when the constructor returns, so Url() can be used before the
  // thread reaches accept.
  DroppingPeer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      std::array<char, 4096> buf{};
      (void)s.read_some(asio::buffer(buf), ec);
      s.set_option(asio::socket_base::linger(true, 0), ec);  // reset, not an orderly close
      s.close(ec);
    });
  }
  // Waits for the thread, which sits in accept until a client connects; a test that creates a peer
  // must therefore make a connection to it.
  ~DroppingPeer() { thread_.join(); }
  [[nodiscard]] std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST_F(StorageClientTest, PartlySentUploadIsNotSentAgainTruncated) {
  DroppingPeer peer;
  registry.QueueServiceUrls({peer.Url()});
  // 4 MiB is far more than the 4096 bytes the peer reads at most, so the connection breaks with
  // part of the stream already used up.
  remote::storage_client::RequestPutFile req{remote::StringStream(std::string(4 * 1024 * 1024, 'p')), "p.bin"};
  auto meta = RunCo(client->PutFile(UserCtx(), std::move(req)));
  ASSERT_FALSE(meta);
  EXPECT_TRUE(meta.error().What().ends_with("file stream already consumed by a failed attempt")) << meta.error().What();
  // Storage lists a request only after reading it in full, so an empty list means no shortened
  // file arrived as a complete upload.
  EXPECT_TRUE(storage.Requests().empty());
}

TEST_F(StorageClientTest, MakeTmpSendsTheFieldNameAsKey) {
  ASSERT_TRUE(RunCo(client->MakeTmp(UserCtx(), "dir/f.txt", 3600000000000)));
  const FakeRequest r = Last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/module/v1/storage/make-temporary/dir/f.txt");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  // The key is spelled differently from the time_to_live_nanoseconds that uploads and metadata
  // use.
  EXPECT_EQ(r.body, R"({"TimeToLiveNanoseconds":3600000000000})");
}

TEST_F(StorageClientTest, OperationsUseTheirPaths) {
  struct Case {
    // A function rather than an awaitable, so that the call starts only when its turn comes in the
    // loop.
    std::function<asio::awaitable<core::Result<void>>()> call;
    std::string method, target;
  };
  // Local copies let the [=] lambdas hold the client itself instead of capturing this.
  auto c = client;
  auto ctx = UserCtx();
  // Drops the value of a successful result and passes the error on, so calls with different result
  // types fit into one table. The awaitable is taken by value and so lives in the coroutine's
  // frame.
  auto meta = [](auto aw) -> asio::awaitable<core::Result<void>> {
    auto r = co_await std::move(aw);
    if (!r) co_return core::Fail(r.error());
    co_return core::Result<void>{};
  };
  remote::storage_client::RequestMoveToStaticStorage move{"static/x", "bucket", "x.txt"};
  const std::vector<Case> cases{
      {[=] { return meta(c->GetFileInfo(ctx, "dir/a b.txt")); }, "GET", "/api/module/v1/storage-meta/dir/a%20b.txt"},
      {[=] { return c->MakePermanent(ctx, "f"); }, "POST", "/api/module/v1/storage/make-permanent/f"},
      {[=] { return meta(c->MoveToStaticStorage(ctx, move)); }, "POST",
       "/api/module/v1/storage/move-to-static/static/x"},
      {[=] { return meta(c->SaveFileToBucket(ctx, "f")); }, "POST", "/api/module/v1/storage/save-to-bucket/f"},
      {[=] { return meta(c->UnpackZip(ctx, "a.zip")); }, "POST", "/api/module/v1/storage/unpack/a.zip"},
      {[=] { return c->HealthCheck(ctx); }, "GET", "/api/health-check"},
  };
  for (const auto& k : cases) {
    auto r = RunCo(k.call());
    EXPECT_TRUE(r) << k.target << ": " << r.error().What();
    EXPECT_EQ(Last().method, k.method);
    // Compares the target as sent, not the decoded path, so escaping is tested too: "dir/a b.txt"
    // must arrive as "dir/a%20b.txt" with its slash intact.
    EXPECT_EQ(Last().target, k.target);
  }
  // Index 2 is the third case, the move; this relies on each case sending exactly one request.
  const auto moved = storage.Requests()[2];
  EXPECT_EQ(moved.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(moved.body, R"({"relative_static_path":"static/x","bucket_name":"bucket","file_name":"x.txt"})");
  EXPECT_FALSE(Last().HasHeader("Module-Name"));
}

TEST_F(StorageClientTest, GetFromStorageHandsTheBodyOnOrSaysNotFound) {
  // The body is read inside the same coroutine because RunCo's io_context is gone once it returns.
  // The client is passed as a parameter, which the coroutine frame keeps, rather than as a lambda
  // capture, which it would not.
  auto got =
      RunCo([](std::shared_ptr<remote::storage_client::Interface> c) -> asio::awaitable<core::Result<std::string>> {
        auto f = co_await c->GetFromStorage(core::Context::Background(), "dir/f.txt", false);
        if (!f) co_return core::Fail(f.error());
        // The length of "file-bytes".
        EXPECT_EQ(f->Length, 10);
        auto body = co_await remote::ReadAll(*f->Body);
        (void)f->Body->Close();
        co_return body;
      }(client));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "file-bytes");
  EXPECT_EQ(Last().target, "/api/module/v1/storage/dir/f.txt?zip=false");

  auto missing = RunCo(client->GetFromStorage(core::Context::Background(), "missing.txt", true));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(remote::storage_client::ErrFileNotFound())) << missing.error().What();
  EXPECT_EQ(Last().query, "zip=true");
}

TEST_F(StorageClientTest, HealthCheckFailsWhenTheServiceSaysItIsDown) {
  health_status = 503;
  auto r = RunCo(client->HealthCheck(core::Context::Background()));
  // Put back before the first ASSERT, which would leave the test on failure and let the 503 reach
  // later tests.
  health_status = 200;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "tools storage_client client HealthCheck Do failed: tools discovery_client DiscoveryWrapper Do failed: "
            "attempts ended: tools storage_client client HealthCheck response failed: status code 503 Service "
            "Unavailable - response down");
}

TEST_F(StorageClientTest, ErrorStatusIsReportedWithoutRetry) {
  auto r = RunCo(client->Delete(UserCtx(), "f"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(),
            "tools storage_client client Delete Do failed: tools discovery_client DiscoveryWrapper Do failed: attempts "
            "ended: tools storage_client client Delete response failed: status code 500 Internal Server Error - "
            "response oops");
  // A single request shows that an HTTP error answer is final, unlike a refused connection, which
  // leads to another attempt.
  EXPECT_EQ(storage.Requests().size(), 1u);
}

TEST_F(StorageClientTest, UnreachableStorageIsLookedUpAgainUpToThreeTimes) {
  registry.SetServiceUrl("http://127.0.0.1:" + std::to_string(ClosedPort()));
  auto r = RunCo(client->GetFileInfo(UserCtx(), "f"));
  ASSERT_FALSE(r);
  // Only the start of the message is compared, because the port after it changes from run to run.
  EXPECT_EQ(
      r.error().What().rfind("tools storage_client client GetFileInfo Do failed: tools discovery_client "
                             "DiscoveryWrapper Do failed: attempts ended: tools storage_client client GetFileInfo "
                             "Get failed: Get \"http://127.0.0.1:",
                             0),
      0u)
      << r.error().What();
  // One first lookup and three repeats make four. Only the three failures that lead to a repeat
  // are logged, [0/3] to [2/3]; the fourth comes back as the error.
  EXPECT_EQ(registry.Count("GET", "/api/v1/discovery/file-storage"), 4u);
  const auto lines = logger->Matching(observability::Level::Error, "DiscoveryWrapper Do failed [");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[0/3]"), std::string::npos);
  EXPECT_NE(lines[1].find("[1/3]"), std::string::npos);
  EXPECT_NE(lines[2].find("[2/3]"), std::string::npos);
}

}  // namespace
}  // namespace dbpg::remotetest

/*
 * Checks a DiscoveryWrapper, which asks the registry for a service's address, caches it and passes
 * it to a callback that reports how its attempt went. The number of GET requests at the registry
 * is the main evidence: it tells a cached address from a refreshed one and a shared look-up from
 * two separate ones. The URLs that the callback records show how many attempts were made and with
 * which address. The last test cancels the context to end a look-up that keeps failing.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_registry.hpp"
#include "remote/discovery_client/discovery_wrapper.hpp"
#include "remote_test_support.hpp"
#include "wire/server_errors/service_error.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::remotetest {
namespace {

using remote::discovery_client::Attempt;
using remote::discovery_client::DiscoveryWrapper;

constexpr const char* kLookup = "/api/v1/discovery/file-storage";

// The members are public because the last test hands the fixture by reference to a lambda that
// reads t.waits and t.wrapper; through a base-class reference, protected members would be out of
// reach there.
class DiscoveryWrapperTest : public ::testing::Test {
 public:
  FakeRegistry registry;
  std::shared_ptr<CaptureLogger> logger = std::make_shared<CaptureLogger>();
  RecordedWaits waits;
  // Uses registry, logger and waits, so it must be declared after them.
  std::shared_ptr<DiscoveryWrapper> wrapper = remote::discovery_client::NewDiscoveryWrapper(
      remote::discovery_client::NewClient(remote::NewHTTPClientService(), {},
                                          {"", "", "database-postgres", "", "plugin_sql", registry.Url(), ""}),
      "file-storage",
      {remote::discovery_client::DiscoveryWithLogger(logger),
       remote::discovery_client::DiscoveryWithBackoffOptions({remote::tools::BackoffWithSleep(waits.Sleep())})});

  // Runs after the wrapper has been built. The address still gets through because it is looked up
  // during Do, not at construction.
  void SetUp() override { registry.SetServiceUrl("http://storage.test:9"); }

  // Runs Do with a callback that answers `answer` and records the URLs it got.
  core::Result<void> Do(Attempt answer, std::vector<std::string>& urls, core::Context ctx = {}) {
    // State is passed as parameters rather than captured, since the coroutine frame keeps
    // parameters but not the closure of this temporary lambda.
    return RunCo([](std::shared_ptr<DiscoveryWrapper> w, Attempt a, std::vector<std::string>& seen,
                    core::Context c) -> asio::awaitable<core::Result<void>> {
      DiscoveryWrapper::Callback cb = [&seen, a](core::Context, std::string base) -> asio::awaitable<Attempt> {
        seen.push_back(base);
        co_return a;
      };
      co_return co_await w->Do(c, std::move(cb));
    }(wrapper, std::move(answer), urls, std::move(ctx)));
  }
};

TEST_F(DiscoveryWrapperTest, FailingCallbackRefreshesTheAddressAfterEachAttempt) {
  std::vector<std::string> urls;
  // The true asks for another attempt. Three are made, and each failure triggers a refresh, even
  // the last one, after which no attempt follows.
  auto r = Do({true, core::Error::New("boom")}, urls);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "tools discovery_client DiscoveryWrapper Do failed: attempts ended: boom");
  EXPECT_EQ(urls, (std::vector<std::string>(3, "http://storage.test:9")));
  EXPECT_EQ(registry.Count("GET", kLookup), 4u);  // the first look-up, then one per failure
  EXPECT_EQ(logger->Matching(observability::Level::Error, ""),
            (std::vector<std::string>{"tools discovery_client DiscoveryWrapper Do failed [0/3]: boom",
                                      "tools discovery_client DiscoveryWrapper Do failed [1/3]: boom",
                                      "tools discovery_client DiscoveryWrapper Do failed [2/3]: boom"}));
}

TEST_F(DiscoveryWrapperTest, FailureWithoutRetryStopsAfterOneAttempt) {
  std::vector<std::string> urls;
  auto r = Do({false, core::Error::New("boom")}, urls);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "tools discovery_client DiscoveryWrapper Do failed: attempts ended: boom");
  EXPECT_EQ(urls.size(), 1u);
  // Without a retry there is no refresh either: the single GET is the look-up that came before the
  // attempt.
  EXPECT_EQ(registry.Count("GET", kLookup), 1u);
}

TEST_F(DiscoveryWrapperTest, AddressIsLookedUpOnceAndCached) {
  std::vector<std::string> urls;
  // An Attempt with default values counts as success.
  ASSERT_TRUE(Do({}, urls));
  ASSERT_TRUE(Do({}, urls));
  EXPECT_EQ(urls.size(), 2u);
  EXPECT_EQ(registry.Count("GET", kLookup), 1u);
}

TEST_F(DiscoveryWrapperTest, ConcurrentStaleReadsShareOneLookup) {
  // Keeps the first look-up in flight long enough for the second Do to find the address still
  // missing and join it.
  registry.lookup_delay_ms = 100;
  auto results = RunCo([](std::shared_ptr<DiscoveryWrapper> w) -> asio::awaitable<std::vector<std::string>> {
    using namespace asio::experimental::awaitable_operators;
    auto seen = std::make_shared<std::vector<std::string>>();
    auto one = [w, seen]() -> asio::awaitable<core::Result<void>> {
      DiscoveryWrapper::Callback cb = [seen](core::Context, std::string base) -> asio::awaitable<Attempt> {
        seen->push_back(base);
        co_return Attempt{};
      };
      co_return co_await w->Do(core::Context::Background(), std::move(cb));
    };
    auto ex = co_await asio::this_coro::executor;
    // With use_awaitable nothing starts here. The && below launches both coroutines and resumes
    // once both are done.
    auto a = asio::co_spawn(ex, one, asio::use_awaitable);
    auto b = asio::co_spawn(ex, one, asio::use_awaitable);
    co_await (std::move(a) && std::move(b));
    co_return *seen;
  }(wrapper));
  EXPECT_EQ(results, (std::vector<std::string>(2, "http://storage.test:9")));
  // Two separate look-ups would have been recorded as two GETs.
  EXPECT_EQ(registry.Count("GET", kLookup), 1u);
}

TEST_F(DiscoveryWrapperTest, UnknownServiceIsABadGatewayOnceTheContextEnds) {
  registry.lookup_status = 404;
  std::vector<std::string> urls;
  auto r = RunCo([](DiscoveryWrapperTest& t, std::vector<std::string>& seen) -> asio::awaitable<core::Result<void>> {
    core::Context ctx = core::Context::Background().WithCancel();
    auto stop = [ctx, &t]() -> asio::awaitable<void> {
      // Three recorded waits prove that the look-up was retried. The limit of about 20 s stops the
      // test from running on if that never happens.
      for (int i = 0; i < 4000 && t.waits.Waits().size() < 3; ++i) co_await Pause(5ms);
      ctx.Cancel();
    };
    asio::co_spawn(co_await asio::this_coro::executor, std::move(stop), asio::detached);
    DiscoveryWrapper::Callback cb = [&seen](core::Context, std::string base) -> asio::awaitable<Attempt> {
      seen.push_back(base);
      co_return Attempt{};
    };
    co_return co_await t.wrapper->Do(ctx, std::move(cb));
  }(*this, urls));
  ASSERT_FALSE(r);
  // The callback must not run when there is no address to give it.
  EXPECT_TRUE(urls.empty());
  // As finds the ServiceError beneath the wrapping texts, so a caller can still get at the 502 and
  // its message.
  const auto* se = r.error().As<wire::server_errors::ServiceError>();
  ASSERT_NE(se, nullptr) << r.error().What();
  EXPECT_EQ(se->Type, "bad gateway");
  EXPECT_EQ(se->HttpCode, 502);
  EXPECT_EQ(se->Message, "file-storage can't be reached");
  // rfind with position 0 is a prefix test. What follows the prefix is left open.
  EXPECT_EQ(r.error().What().rfind("tools discovery_client DiscoveryWrapper Do getURL failed: tools discovery_client "
                                   "DiscoveryWrapper getURL restoreURL failed: tools discovery_client DiscoveryWrapper "
                                   "restoreURL BackoffRetry failed: [bad gateway]",
                                   0),
            0u)
      << r.error().What();
  EXPECT_FALSE(
      logger->Matching(observability::Level::Warning, "tools discovery_client restoreURL Discovery failed: ").empty());
}

}  // namespace
}  // namespace dbpg::remotetest

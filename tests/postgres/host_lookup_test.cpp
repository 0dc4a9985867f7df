// Host names are looked up where one name server that never answers delays
// only the requests that name its hosts. The test runs again in a mount
// namespace of its own, whose /etc/resolv.conf names a small name server of
// the test's on a loopback address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "postgres/driver/link/connect_workers.hpp"
#include "postgres/driver/link/host_address.hpp"
#include "postgres/driver/link/host_resolver.hpp"
#include "support/coro.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace dbpg::postgres::driver::link {
namespace {

// Set inside the namespace: the address the name server listens on.
constexpr const char* kInside = "DBPG_TEST_NAME_SERVER";
constexpr const char* kSilentDomain = "silent.dbpg.test";

// A name server on <address>:53 that answers every name with 127.0.0.1 (and
// no IPv6 address), except the names under one domain, which it never answers.
class NameServer {
 public:
  NameServer(const std::string& address, std::string silent) : silent_(std::move(silent)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    if (fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("name server: cannot listen on " + address + ":53");
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~NameServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

 private:
  void Serve() {
    unsigned char buf[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const auto n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 12) continue;
      // The question: labels from byte 12, then its type and class.
      std::string name;
      std::size_t at = 12;
      while (at < static_cast<std::size_t>(n) && buf[at] != 0) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(buf + at + 1), buf[at]);
        at += buf[at] + 1u;
      }
      at += 5;  // the root label, type and class
      if (at > static_cast<std::size_t>(n) || name.ends_with(silent_)) continue;
      const bool address = buf[at - 4] == 0 && buf[at - 3] == 1;  // type A
      std::vector<unsigned char> answer(buf, buf + at);
      answer[2] = static_cast<unsigned char>(0x80 | (buf[2] & 0x01));  // an answer, recursion as asked
      answer[3] = 0x80;                                                // recursion available, no error
      answer[7] = address ? 1 : 0;                                     // answers
      answer[9] = answer[11] = 0;                                      // no authority, no extra records
      if (address) {
        const unsigned char a[] = {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
        answer.insert(answer.end(), std::begin(a), std::end(a));
      }
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::string silent_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// This test once more, in a mount namespace whose /etc/resolv.conf names
// `address` only; its exit status, or -1 when it could not be started.
int RunInNamespace(const std::string& address, const std::string& test) {
  const auto dir = std::filesystem::temp_directory_path() / ("dbpg-resolv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto conf = dir / "resolv.conf";
  std::ofstream(conf) << "nameserver " << address << "\noptions timeout:5 attempts:1\n";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + test;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kInside, address.c_str(), 1);
    ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
             "mount --bind \"$1\" /etc/resolv.conf && exec \"$2\" \"$3\"", "sh", conf.c_str(), self.c_str(),
             filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) status = -1;
  std::filesystem::remove_all(dir);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The address libpq is given for `host`, or the failure's text.
asio::awaitable<std::string> Lookup(HostResolver& resolver, std::string host, std::chrono::milliseconds wait) {
  auto ctx = core::Context().WithTimeout(co_await asio::this_coro::executor, wait);
  ConnectParams::Keywords asked{{"host", host}, {"port", "5432"}};
  auto keywords = co_await WithHostAddresses(ctx, resolver, std::move(asked));
  ctx.Cancel();  // stops the timer
  if (!keywords) co_return std::string("failed: ") + keywords.error().What();
  for (const auto& [k, v] : *keywords) {
    if (k == "hostaddr") co_return v;
  }
  co_return std::string("no hostaddr");
}

TEST(HostLookupTest, ANameServerThatNeverAnswersDelaysOnlyItsOwnNames) {
  const char* inside = std::getenv(kInside);
  if (inside == nullptr) {
    if (::geteuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "needs root and unshare(1) for a mount namespace of its own";
    }
    // An address of the loopback network that no other run of this test uses.
    const int pid = ::getpid();
    const std::string address = "127.53." + std::to_string(pid / 250 % 250) + "." + std::to_string(pid % 250 + 1);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    EXPECT_EQ(RunInNamespace(address, std::string(info->test_suite_name()) + "." + info->name()), 0);
    return;
  }
  NameServer server(inside, kSilentDomain);
  auto resolver = ConnectWorkers::New().resolver;  // as the service builds it
  testing::RunCo([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    int silent_left = 4;
    for (int i = 1; i <= 4; ++i) {
      auto silent = [&resolver, &silent_left, i]() -> asio::awaitable<void> {
        auto r = co_await Lookup(*resolver, "db" + std::to_string(i) + "." + kSilentDomain, 8s);
        EXPECT_TRUE(r.starts_with("failed: ")) << r;
        --silent_left;
      };
      asio::co_spawn(ex, silent, asio::detached);
    }
    co_await testing::Sleep(200ms);  // the four lookups are under way
    for (const char* host : {"db.answered.dbpg.test", "other.answered.dbpg.test"}) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(co_await Lookup(*resolver, host, 4s), "127.0.0.1") << host;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << host;
    }
    // A lookup past its request's deadline answers the request then.
    const auto start = std::chrono::steady_clock::now();
    auto late = co_await Lookup(*resolver, std::string("db5.") + kSilentDomain, 500ms);
    EXPECT_EQ(late, "failed: context deadline exceeded");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    while (silent_left > 0) co_await testing::Sleep(100ms);
  });
}

}  // namespace
}  // namespace dbpg::postgres::driver::link

// Standard output that nobody reads (a full pipe) must not slow requests: the
// lines that do not fit are dropped, counted on /metrics_v2 and announced in
// the log file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program.hpp"
#include "support/http_client.hpp"

namespace dbpg::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(LogPipeline, AStdoutNobodyReadsDelaysNoRequestAndItsDropsAreCounted) {
  char tmpl[] = "/tmp/dbpg-stdout-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const int port = FreePort();
  const fs::path log = dir / "service.log";
  // No registry: the module keeps retrying its registration meanwhile.
  std::ofstream(dir / "config.json") << fmt::format(
      R"({{"http":{{"host":"127.0.0.1","port":{0}}},"discovery":{{"url":"http://127.0.0.1:1"}},)"
      R"("log":{{"path":"{1}","lvl":4}}}})",
      port, log.string());

  int out[2];
  ASSERT_EQ(::pipe(out), 0);  // the read end stays open and is never read
  const std::string exe = ProgramPath(), cfg = (dir / "config.json").string(), err = (dir / "err").string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>("--config"), const_cast<char*>(cfg.c_str()),
                          const_cast<char*>("run"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = HttpGet(port, "/api/health-check").has_value();
    if (!up) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(up);
  // Far more lines than the pipe (64 KiB) and the output's queue (10,000 lines)
  // hold; health checks are not request-logged, the description is.
  testing::RawClient client(static_cast<std::uint16_t>(port));
  double worst_ms = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 12000; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(testing::RequestText("GET", "/api/v1/info")));
    auto r = client.Read();
    ASSERT_TRUE(r && r->status == 200) << i;
    worst_ms =
        std::max(worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ stdout   ] 12000 requests in %.2f s, slowest %.2f ms\n", total_s, worst_ms);
  EXPECT_LT(worst_ms, 1000.0);  // a stalled write held requests for good

  client.Send(testing::RequestText("GET", "/metrics_v2"));
  auto metrics = client.Read();
  ASSERT_TRUE(metrics && metrics->status == 200);
  std::smatch m;
  const std::regex dropped(R"(log_lines_dropped_total\{output="stdout",reason="queue_full"[^}]*\} ([0-9.e+]+))");
  ASSERT_TRUE(std::regex_search(metrics->body, m, dropped)) << metrics->body.substr(0, 2000);
  EXPECT_GT(std::stod(m[1].str()), 0.0);

  ::kill(pid, SIGTERM);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + 40s;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no exit after SIGTERM";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = detail::Slurp(log.string());
  EXPECT_THAT(text,
              HasSubstr("message=\"log output stdout is dropping lines (queue_full); see log_lines_dropped_total\""));
  // The file kept every request line.
  std::size_t requests = 0;
  for (std::size_t pos = 0; (pos = text.find("Path=/api/v1/info", pos)) != std::string::npos; ++pos) ++requests;
  EXPECT_GE(requests, 12000u);
  ::close(out[0]);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dbpg::e2e

// The real program registers at a fake registry and, on SIGTERM, deregisters
// while its HTTP server still answers, then exits 0.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_registry.hpp"
#include "loopback_server_impl.hpp"
#include "support/service_process.hpp"

extern char** environ;

namespace dbpg::remotetest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ReadText;

// Status of GET http://127.0.0.1:<port><path>, 0 when nothing answers.
int Probe(std::uint16_t port, const std::string& path) {
  try {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, path, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    bhttp::write(s, req);
    boost::beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(s, buf, res);
    return static_cast<int>(res.result_int());
  } catch (const std::exception&) {
    // A refused connection and an exchange that breaks off both count as 0.
    return 0;
  }
}

TEST(RegistrationE2E, SigtermDeregistersBeforeTheServerStops) {
  const fs::path exe = testing::ServiceProgramPath();
  ASSERT_TRUE(fs::exists(exe)) << exe << " is missing: build the target database-postgres first";
  const fs::path dir = fs::temp_directory_path() / ("dbpg-e2e-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Chosen in advance because the config file and the probes both need the number.
  const std::uint16_t port = ClosedPort();
  FakeRegistry registry;
  // -1 stays if the callback never runs, which keeps that case apart from 0, where nothing
  // answered.
  std::atomic<int> health_during_deregistration{-1};
  registry.OnDeregister([&] { health_during_deregistration = Probe(port, "/api/health-check"); });

  const fs::path config = dir / "config.json";
  // Doubled braces are literal ones for fmt; {0} is the port, used twice, {1} the registry's
  // address and {2} the log file. The temporary stream closes at the end of the statement, so the
  // file is complete before the program starts.
  std::ofstream(config) << fmt::format(
      R"({{"http":{{"host":"127.0.0.1","port":{0}}},"module":{{"back_url":"http://127.0.0.1:{0}"}},)"
      R"("discovery":{{"url":"{1}"}},"log":{{"path":"{2}","lvl":5}}}})",
      port, registry.Url(), (dir / "service.log").string());

  testing::ServiceProcess program(config, dir / "output.log");
  ASSERT_TRUE(program.Started());
  // Registered and confirmed, and the id is stored once the success line is written.
  bool registered = false;
  // At most 1000 rounds of 20 ms, about 20 seconds.
  for (int i = 0; i < 1000 && !registered; ++i) {
    registered = ReadText(dir / "service.log").find("plugin-service registry success") != std::string::npos;
    if (!registered) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(registered) << ReadText(dir / "service.log");
  EXPECT_EQ(registry.Count("POST", FakeRegistry::kModulePath), 1u);
  EXPECT_EQ(registry.Count("GET", "/api/v1/discovery/database-postgres"), 1u);
  // Shows the server answering before the signal, so that the 0 at the end means it stopped.
  ASSERT_EQ(Probe(port, "/api/health-check"), 200);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(40s), 0);
  const auto bye = registry.Calls("DELETE", FakeRegistry::kModulePath);
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].path, "/api/module/v1/discovery/42");
  // Taken inside the deregistration callback: 200 means the program still served HTTP then, and
  // the next probe shows it gone after exit.
  EXPECT_EQ(health_during_deregistration.load(), 200);
  EXPECT_EQ(Probe(port, "/api/health-check"), 0);
  // The error_code overload keeps a failed cleanup from throwing. An ASSERT that fails earlier
  // returns before this and leaves the logs in place.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace dbpg::remotetest

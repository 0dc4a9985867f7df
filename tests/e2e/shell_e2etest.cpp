/*
 * Runs the real program from its command line and checks what a user or a supervisor sees: exit
 * status, standard output, standard error and, for a running server, its HTTP answer. The
 * fixture's With turns arguments and variables into a Launch whose log goes to a scratch
 * directory, and RunProgram runs it to the end. The test that must signal a live server holds a
 * Child instead. Expected versions come from the connector table linked into the test, while most
 * other expectations are literal text, so a changed message has to be changed here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmd/connectors.hpp"
#include "config/constants.hpp"
#include "program.hpp"

namespace dbpg::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Compared as an exact prefix of the echo output, including the space before the first line break.
const std::string kHeader =
    "ENV prefix: kardovente_plugin_postgres \n"
    "Default config path: /etc/kardovente/platform/plugins/database-postgres/config.json\n";

// Each test gets its own directory, because GoogleTest creates a fixture object per test.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbpg-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every run logs into the scratch directory, never into the default place.
  Launch With(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // emplace keeps an entry that is already there, so a test can still pass its own log path.
    env.emplace("KARDOVENTE_PLUGIN_POSTGRES_LOG_PATH", (dir_ / "log" / "service.log").string());
    // The remaining fields keep their defaults: our descriptor limit and the service itself as the
    // program.
    return Launch{std::move(args), std::move(env), ""};
  }

  // The parent directories come first because ofstream does not create them. An existing file is
  // overwritten.
  std::string Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(Shell, VersionPrintsTheTableVersionAfterLoadingTheConfiguration) {
  // Looked up rather than written out, so a new version in the table needs no change here.
  auto expected = cmd::ConnectorVersion(cmd::EmbeddedConnectors(), config::kPluginKey);
  ASSERT_TRUE(expected);
  auto r = RunProgram(With({"version"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // An exact comparison: the notice about the configuration file must stay on standard error, or
  // scripts reading the version would get it too.
  EXPECT_EQ(r.out, "Version: " + *expected + "\n");
  EXPECT_THAT(r.err, HasSubstr("Using config file: /etc/kardovente/platform/plugins/database-postgres/config.json"));
}

TEST_F(Shell, CommandLineErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_has, err_starts;
  };
  // The cases are no command at all, an unknown one, an option without its value, and help for the
  // program and for one command.
  const std::vector<Case> cases = {
      {{}, 1, "", "database-postgres: error: "},
      {{"bogus"}, 1, "", "database-postgres: error: "},
      {{"--config"}, 1, "", "database-postgres: error: "},
      {{"--help"}, 0, "Show context-sensitive help.", ""},
      {{"run", "-h"}, 0, "Run server", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = RunProgram(With(c.args));
    EXPECT_EQ(r.status, c.status);
    // Every string contains and starts with the empty string, so an empty expectation leaves that
    // stream unchecked.
    EXPECT_THAT(r.out, HasSubstr(c.out_has));
    EXPECT_THAT(r.err, StartsWith(c.err_starts));
    EXPECT_THAT(r.err, Not(HasSubstr("Using config file")));  // nothing else ran
  }
}

TEST_F(Shell, UnconvertibleSettingStopsTheStart) {
  // Not a number, below zero, and 2^32, one more than an unsigned 32-bit integer holds. All three
  // must fail while the setting is being converted.
  for (const char* port : {"abc", "-1", "4294967296"}) {
    SCOPED_TRACE(port);
    auto r = RunProgram(With({"run"}, {{"KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", port}}));
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("tools ConfigEmbedding Init Unmarshal failed: "));
    // This is the first text that a successful run prints, so its absence shows that the start
    // stopped earlier.
    EXPECT_THAT(r.out, Not(HasSubstr("Running with")));
  }
}

TEST_F(Shell, CompressionSettingsTheServerCannotUseStopTheStart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KARDOVENTE_PLUGIN_POSTGRES_HTTP_COMPRESSION", "http.compression: unknown content coding"},
      {"KARDOVENTE_PLUGIN_POSTGRES_HTTP_ZSTD_LEVEL", "http.zstd_level: 19 is out of range -7..9"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    // The value is picked by the variable's name: ZSTD_LEVEL gets 19, above the upper bound of 9,
    // and COMPRESSION gets a list containing a coding that the service refuses.
    const std::string value = name.ends_with("LEVEL") ? "19" : "zstd,br";
    auto r = RunProgram(With({"run"}, {{name, value}, {"KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", "1"}}), 40s);
    EXPECT_NE(r.status, 0);
    // Both streams are joined, so the test does not depend on which one carries the message.
    EXPECT_THAT(r.out + r.err, HasSubstr(message));
  }
}

TEST_F(Shell, EchoPrintsEveryFormatWithoutTheBrokerPassword) {
  // A distinctive value, so that finding it anywhere in the output can only mean a leak.
  const std::map<std::string, std::string> env = {{"KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD", "hunter2-pw"}};
  auto as_env = RunProgram(With({"echo", "--format", "env"}, env));
  EXPECT_EQ(as_env.status, 0);
  EXPECT_THAT(as_env.out, StartsWith(kHeader));
  // The leading line break ties each expectation to a whole line, so a longer name with the same
  // ending cannot match.
  EXPECT_THAT(as_env.out, AllOf(HasSubstr("\nKARDOVENTE_PLUGIN_POSTGRES_DISCOVERYID=0\n"),
                                HasSubstr("\nKARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=6050\n"),
                                HasSubstr("\nKARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD=******\n"),
                                Not(HasSubstr("CONFIGEMBEDDING"))));

  auto as_yaml = RunProgram(With({"echo", "--format", "yaml"}, env));
  EXPECT_EQ(as_yaml.status, 0);
  EXPECT_THAT(as_yaml.out, StartsWith(kHeader + "ConfigEmbedding: {}\nDiscoveryID: 0\n"));

  // Without --format the output is JSON.
  auto as_json = RunProgram(With({"echo"}, env));
  EXPECT_EQ(as_json.status, 0);
  EXPECT_THAT(as_json.out, StartsWith(kHeader + "{\n    \"ConfigEmbedding\": {},\n    \"DiscoveryID\": 0,\n"));
  EXPECT_THAT(as_json.out, HasSubstr("\n        \"password\": \"******\",\n"));

  // The masked form was checked above; this makes sure that the plain value does not appear
  // elsewhere, on either stream.
  for (const auto* r : {&as_env, &as_yaml, &as_json}) {
    EXPECT_THAT(r->out + r->err, Not(HasSubstr("hunter2-pw")));
  }
}

// Shows the order of the layers: the file overrides the defaults, and the environment overrides
// the file. The port goes from 6050 to 6500 and then to 7000.
TEST_F(Shell, ConfigFileFollowsThePathRulesAndLayers) {
  const auto work = dir_ / "work";
  const auto home = dir_ / "home";
  Write(work / "x.json", R"({"http": {"port": 6500}, "rabbit_mq": {"vhost": "file-vhost"}})");
  Write(home / "y.json", R"({"http": {"port": 6600}})");

  auto relative = With({"echo", "--format", "env", "--config", "x.json"});
  // The relative --config path is resolved against the child's directory, and the notice below
  // shows the full path.
  relative.cwd = work.string();
  auto r = RunProgram(relative);
  EXPECT_EQ(r.status, 0) << r.err;
  // MODULE_BACK_URL still ends in 6050: changing http.port in the file does not change this
  // separate setting.
  EXPECT_THAT(r.out, AllOf(HasSubstr("_HTTP_PORT=6500\n"), HasSubstr("_RABBIT_MQ_VHOST=file-vhost\n"),
                           HasSubstr("_MODULE_BACK_URL=http://127.0.0.1:6050\n")));
  EXPECT_THAT(r.err, HasSubstr("Using config file: " + (work / "x.json").string()));

  relative.env["KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT"] = "7000";
  // An empty variable counts as set, so it replaces file-vhost with an empty value instead of
  // falling back to the file.
  relative.env["KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_VHOST"] = "";
  r = RunProgram(relative);
  EXPECT_THAT(r.out, AllOf(HasSubstr("_HTTP_PORT=7000\n"), HasSubstr("_RABBIT_MQ_VHOST=\n")));

  // No shell is involved, so the tilde reaches the program unexpanded and has to be resolved
  // through HOME. The option also stands before the command here.
  r = RunProgram(With({"--config", "~/y.json", "echo", "--format", "env"}, {{"HOME", home.string()}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("_HTTP_PORT=6600\n"));
}

TEST_F(Shell, RunServesUntilSigtermThenShutsDownInOrder) {
  const int port = FreePort();
  Child child(With({"run"}, {{"KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", std::to_string(port)}}));
  std::optional<std::string> health;
  // Polls until the first answer or for 30 s; a child that has already ended fails the test at
  // once with its error output.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       !health && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(child.Running()) << child.Err();
    health = HttpGet(port, "/api/health-check");
    if (!health) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(health.has_value()) << child.Out() << child.Err();
  // HttpGet returns the raw response, so it begins with the status line.
  EXPECT_THAT(*health, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(*health, HasSubstr(*cmd::ConnectorVersion(cmd::EmbeddedConnectors(), config::kPluginKey)));

  child.Signal(SIGTERM);
  auto status = child.Wait(30s);
  // No value means that Wait had to kill the child, so this separates a hang from a bad exit
  // status.
  ASSERT_TRUE(status.has_value()) << "still running 30s after SIGTERM";
  EXPECT_EQ(*status, 0) << child.Err();
  const std::string out = child.Out();
  EXPECT_THAT(out, StartsWith("Running with "));
  EXPECT_THAT(out, HasSubstr("registered hook finished termination in "));
  EXPECT_THAT(out, HasSubstr("httpServer"));
  // The child has been reaped by now, so a connection to its port must be refused.
  EXPECT_FALSE(HttpGet(port, "/api/health-check").has_value());
}

// Holds a loopback port so the service cannot listen on it.
struct TakenPort {
  // Unlike FreePort, this keeps the socket open and listening, so the port stays occupied until
  // the destructor closes it.
  TakenPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~TakenPort() { close(fd); }
  int fd = -1;
  int port = 0;
};

// A supervisor must see the failure: the hooks run, then a non-zero status.
TEST_F(Shell, TakenPortLogsAnErrorEndsInOrderAndFails) {
  // Declared before the run and alive to the end of the test, so the port is held during the whole
  // start.
  TakenPort taken;
  auto r = RunProgram(With({"run"}, {{"KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", std::to_string(taken.port)}}), 40s);
  // A run that hung and was killed would give -1, so exactly 1 means that the service ended by
  // itself.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("HttpServer Start ListenAndServe failed"));
  EXPECT_THAT(r.out, Not(HasSubstr("HTTP server listening")));  // it never was
  EXPECT_THAT(r.out, HasSubstr("registered hook finished termination in "));
  // The whole chain is checked, from the outermost step to the system's reason, with the address
  // that could not be bound.
  EXPECT_THAT(r.err, HasSubstr("cmd - Run failed: cmd startHttpServer Start failed: HttpServer Start ListenAndServe "
                               "failed: listen tcp 127.0.0.1:" +
                               std::to_string(taken.port) + ": bind: Address already in use"));
}

}  // namespace
}  // namespace dbpg::e2e

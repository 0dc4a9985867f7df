/*
 * Loads a Config through Initialize from files and environment variables and fixes which source
 * wins and what is logged. A setting starts from its default, the file replaces it, and an
 * environment variable replaces both. A file that cannot be read or parsed is logged and skipped,
 * whereas a value that cannot be converted fails the load. The fixture removes variables with the
 * program's prefix before a test and restores them afterwards, so tests may set them freely. Log
 * lines are checked by capturing stderr around Initialize.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.hpp"
#include "config_fixture.hpp"

namespace dbpg::config {
namespace {

using testing::ConfigFixture;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Loader : public ConfigFixture {};

TEST_F(Loader, DefaultsApplyWhenFileIsMissing) {
  Config cfg;
  // Nothing creates this file in the fresh scratch directory, so opening it is sure to fail.
  const auto missing = (dir_ / "absent.json").string();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Initialize(cfg, missing));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("tools ConfigEmbedding Init MergeInConfig failed: open " + missing));
  // This line appears although the file could not be opened, so it names the path that was chosen
  // and is no proof that the file was read.
  EXPECT_THAT(err, HasSubstr("Using config file: " + missing + "\n"));

  EXPECT_EQ(cfg.DiscoveryID, 0u);
  EXPECT_EQ(cfg.log.lvl, 4u);
  EXPECT_EQ(cfg.log.path, "/tmp/platform/database-postgres.log");
  EXPECT_FALSE(cfg.log.with_response);
  EXPECT_EQ(cfg.http.host, "127.0.0.1");
  EXPECT_EQ(cfg.http.port, 6050u);
  EXPECT_EQ(cfg.http.max_header_size, 0);
  EXPECT_EQ(cfg.http.read_timeout, 0);
  EXPECT_EQ(cfg.http.max_body_size, 64);
  EXPECT_EQ(cfg.http.read_header_timeout, 60);
  EXPECT_EQ(cfg.http.idle_timeout, 120);
  EXPECT_EQ(cfg.http.write_timeout, 120);
  EXPECT_EQ(cfg.rabbit_mq.user, "guest");
  EXPECT_EQ(cfg.rabbit_mq.password, "");
  EXPECT_EQ(cfg.rabbit_mq.host, "127.0.0.1");
  EXPECT_EQ(cfg.rabbit_mq.port, "5672");
  EXPECT_EQ(cfg.rabbit_mq.vhost, "");
  EXPECT_EQ(cfg.path.tmp_storage, "");
  EXPECT_EQ(cfg.module.back_url, "http://127.0.0.1:6050");
  EXPECT_EQ(cfg.discovery.url, "http://127.0.0.1:6011");
  EXPECT_EQ(cfg.database.max_opened_connections, 10);
  EXPECT_EQ(cfg.database.max_idle_connections, 10);
  EXPECT_EQ(cfg.database.idle_timeout, 30);
  EXPECT_EQ(cfg.database.max_idle_total, 64);
  EXPECT_EQ(cfg.database.reauth_interval, 60);
  EXPECT_EQ(cfg.database.max_lifetime, 1800);
  EXPECT_EQ(cfg.database.ssl_root_cert, "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_FALSE(cfg.database.allow_unix_sockets);
  EXPECT_EQ(cfg.database.denied_networks, "");
  EXPECT_FALSE(cfg.database.read_only);
  EXPECT_EQ(cfg.database.statement_timeout, 0);
  EXPECT_FALSE(cfg.debug.skip_cert_verify);
}

TEST_F(Loader, EnvironmentBeatsFileBeatsDefaults) {
  // The port has a value in all three sources: 6050 by default, 6500 in the file and 7000 in the
  // environment. read_timeout is set in the file alone, so its 5 must survive.
  auto path = File("c.json", R"({"http": {"port": 6500, "read_timeout": 5},
                                 "rabbit_mq": {"vhost": "from-file", "user": "file-user"}})");
  Set("KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", "7000");
  // The name is the prefix and the key path in capitals, with the dot turned into an underscore:
  // rabbit_mq.vhost gives RABBIT_MQ_VHOST.
  Set("KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_VHOST", "");  // set to empty still counts
  Config cfg;
  ASSERT_TRUE(Initialize(cfg, path));
  EXPECT_EQ(cfg.http.port, 7000u);
  EXPECT_EQ(cfg.http.read_timeout, 5);
  EXPECT_EQ(cfg.http.host, "127.0.0.1");  // sibling of a file key keeps its default
  EXPECT_EQ(cfg.rabbit_mq.vhost, "");
  EXPECT_EQ(cfg.rabbit_mq.user, "file-user");
}

TEST_F(Loader, FileChangingOnlyThePortKeepsDefaultBackUrl) {
  auto path = File("c.json", R"({"http": {"port": 7000}})");
  Config cfg;
  ASSERT_TRUE(Initialize(cfg, path));
  EXPECT_EQ(cfg.http.port, 7000u);
  // back_url has a default of its own and is not built from http.port, so it does not follow a
  // changed port.
  EXPECT_EQ(cfg.module.back_url, "http://127.0.0.1:6050");
}

TEST_F(Loader, FileKeysIgnoreCaseAndUnknownKeys) {
  // Keys match without regard to case at both levels. The sections "nope" and "ConfigEmbedding"
  // fill no setting and do not fail the load.
  auto path = File("c.json", R"({"HTTP": {"Port": 6600}, "Log": {"LVL": 6}, "nope": {"x": 1},
                                 "ConfigEmbedding": {"value": 3}, "discoveryid": 12})");
  Config cfg;
  ASSERT_TRUE(Initialize(cfg, path));
  EXPECT_EQ(cfg.http.port, 6600u);
  EXPECT_EQ(cfg.log.lvl, 6u);
  EXPECT_EQ(cfg.DiscoveryID, 12u);
}

TEST_F(Loader, ConvertsLeniently) {
  // Numbers turn into text for string settings, so 5673 gives "5673", and text turns into a bool
  // or a number where it spells one. 3.0 is accepted for an integer because it has no fraction,
  // and null gives an empty string.
  auto path = File("c.json", R"({"rabbit_mq": {"port": 5673, "vhost": 2.5},
                                 "log": {"with_response": "true", "lvl": "5"},
                                 "database": {"max_idle_connections": 3.0},
                                 "path": {"tmp_storage": null}})");
  Set("KARDOVENTE_PLUGIN_POSTGRES_DEBUG_SKIP_CERT_VERIFY", "1");
  Set("KARDOVENTE_PLUGIN_POSTGRES_DATABASE_READ_ONLY", "true");
  Set("KARDOVENTE_PLUGIN_POSTGRES_DATABASE_DENIED_NETWORKS", "169.254.0.0/16, 10.0.0.0/8");
  // read_timeout is signed and takes a negative number, unlike http.port, for which -1 is out of
  // range.
  Set("KARDOVENTE_PLUGIN_POSTGRES_HTTP_READ_TIMEOUT", "-3");
  // The largest 64-bit unsigned value, 2^64 - 1. It does not fit a signed integer, so the
  // conversion has to be unsigned throughout. One more is refused in the next test.
  Set("KARDOVENTE_PLUGIN_POSTGRES_DISCOVERYID", "18446744073709551615");
  Config cfg;
  ASSERT_TRUE(Initialize(cfg, path));
  EXPECT_EQ(cfg.rabbit_mq.port, "5673");
  EXPECT_EQ(cfg.rabbit_mq.vhost, "2.5");
  EXPECT_TRUE(cfg.log.with_response);
  EXPECT_EQ(cfg.log.lvl, 5u);
  EXPECT_EQ(cfg.database.max_idle_connections, 3);
  EXPECT_EQ(cfg.path.tmp_storage, "");
  EXPECT_TRUE(cfg.debug.skip_cert_verify);
  EXPECT_TRUE(cfg.database.read_only);
  EXPECT_EQ(cfg.database.denied_networks, "169.254.0.0/16, 10.0.0.0/8");
  EXPECT_EQ(cfg.http.read_timeout, -3);
  EXPECT_EQ(cfg.DiscoveryID, 18446744073709551615u);
}

TEST_F(Loader, ValuesThatCannotBeConvertedFailTheLoad) {
  struct Case {
    const char* env;    // variable suffix, or nullptr
    const char* value;  // its value, or the file text when env is nullptr
    const char* detail;
  };
  // The numbers sit just past a limit: 4294967296 is 2^32, one more than uint32 can hold. "70 00"
  // shows that text must be a number to its end, and 10.5 fails where 3.0 passed above. The
  // details are matched as parts of the message, so they need not be complete.
  const std::vector<Case> cases = {
      {"HTTP_PORT", "abc", "cannot parse 'http.port' as uint32"},
      {"HTTP_PORT", "-1", "out of range"},
      {"HTTP_PORT", "4294967296", "out of range"},
      {"HTTP_PORT", "70 00", "not a whole number"},
      {"DISCOVERYID", "18446744073709551616", "out of range"},
      {"LOG_WITH_RESPONSE", "maybe", "cannot parse 'log.with_response' as bool"},
      {nullptr, R"({"http": {"port": -5}})", "out of range"},
      {nullptr, R"({"http": {"read_timeout": 10.5}})", "not a whole number"},
      {nullptr, R"({"http": {"host": ["a"]}})", "unconvertible type 'array'"},
      {nullptr, R"({"http": 5})", "'http' expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "file") + " " + c.value);
    // Cases with a variable use a missing file, which does not fail a load, so the variable is the
    // only possible cause of the error.
    std::string path = (dir_ / "absent.json").string();
    if (c.env) {
      Set(std::string("KARDOVENTE_PLUGIN_POSTGRES_") + c.env, c.value);
    } else {
      path = File("bad.json", c.value);
    }
    Config cfg;
    ::testing::internal::CaptureStderr();
    auto r = Initialize(cfg, path);
    // Ends the capture before the first ASSERT, which would otherwise return with stderr still
    // redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().What(), StartsWith("tools ConfigEmbedding Init Unmarshal failed: "));
    EXPECT_THAT(r.error().What(), HasSubstr(c.detail));
    // The conversion fails before the line naming the config file is logged.
    EXPECT_THAT(err, ::testing::Not(HasSubstr("Using config file")));
    // A bad variable left in place would make the following cases fail for the wrong reason. Set
    // saved the outer value on its first call, so TearDown still restores that one.
    if (c.env) Set(std::string("KARDOVENTE_PLUGIN_POSTGRES_") + c.env, std::nullopt);
  }
}

TEST_F(Loader, UnreadableFilesAreLoggedAndSkipped) {
  struct Case {
    std::string name, text, logged;
  };
  // The type comes from the file extension and not from the content: "config" holds valid JSON but
  // has no extension, so its type is empty and it is skipped. "list.json" parses, but its top
  // level is not an object.
  const std::vector<Case> cases = {
      {"broken.json", R"({"http": {"port": 7000)", "While parsing config: "},
      {"list.json", "[1, 2]", "While parsing config: the document is not an object"},
      {"c.toml", "port = 7000", "Unsupported Config Type \"toml\""},
      {"config", R"({"http": {"port": 7000}})", "Unsupported Config Type \"\""},
  };
  Set("KARDOVENTE_PLUGIN_POSTGRES_LOG_LVL", "6");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = File(c.name, c.text);
    Config cfg;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(Initialize(cfg, path));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("[error] tools ConfigEmbedding Init MergeInConfig failed: " + c.logged));
    EXPECT_THAT(err, HasSubstr("[info] Using config file: " + path));
    // Nothing is taken from a skipped file, not even the 7000 that can be read in the broken one.
    EXPECT_EQ(cfg.http.port, 6050u);
    EXPECT_EQ(cfg.log.lvl, 6u);  // the environment still applies
  }
}

TEST_F(Loader, ReadsYamlFiles) {
  // The ".yaml" extension selects the YAML reader, and the two-space indent puts port and host
  // under http.
  auto path = File("c.yaml", "http:\n  port: 6400\n  host: 0.0.0.0\nlog:\n  with_response: true\n");
  Config cfg;
  ASSERT_TRUE(Initialize(cfg, path));
  EXPECT_EQ(cfg.http.port, 6400u);
  EXPECT_EQ(cfg.http.host, "0.0.0.0");
  EXPECT_TRUE(cfg.log.with_response);
}

TEST_F(Loader, InitializeStartsFromDefaultsAgain) {
  Config cfg;
  // These values stand for an earlier use of the same object. Initialize must reset them, or
  // settings named by neither file nor environment would keep old values.
  cfg.http.port = 1;
  cfg.DiscoveryID = 9;
  ASSERT_TRUE(Initialize(cfg, (dir_ / "absent.json").string()));
  EXPECT_EQ(cfg.http.port, 6050u);
  EXPECT_EQ(cfg.DiscoveryID, 0u);
}

}  // namespace
}  // namespace dbpg::config

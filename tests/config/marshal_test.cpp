/*
 * Loads a Config and prints it through embedding.Marshal as JSON, YAML and env lines. The output
 * follows the live Config, so a field changed after loading is printed with its new value. A
 * password that is set appears as stars in all three formats, while the Config keeps the real one.
 * The env form uses the variable names that Initialize reads, so one test feeds the printed lines
 * back into a second load. Marshal needs an earlier Initialize and otherwise returns an error
 * text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>
#include <string>

#include "config/config.hpp"
#include "config_fixture.hpp"

namespace dbpg::config {
namespace {

using testing::ConfigFixture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class Marshal : public ConfigFixture {
 protected:
  // Loads the defaults plus the variables the test has set so far, so Set must come first. The
  // captured stderr is thrown away because the missing file is logged each time. A failing ASSERT
  // leaves only this helper, and the calling test goes on.
  void Load(Config& cfg) {
    ::testing::internal::CaptureStderr();
    auto r = Initialize(cfg, (dir_ / "absent.json").string());
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
  }
};

TEST_F(Marshal, JsonIsIndentedSortedAndMasked) {
  Set("KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD", "s3cret<&>");
  Set("KARDOVENTE_PLUGIN_POSTGRES_PATH_TMP_STORAGE", "a<b");
  Config cfg;
  Load(cfg);
  // Changed after the load, to show that Marshal does not print a copy taken at load time.
  cfg.DiscoveryID = 42;
  const std::string expected = R"({
    "ConfigEmbedding": {},
    "DiscoveryID": 42,
    "database": {
        "allow_unix_sockets": false,
        "denied_networks": "",
        "idle_timeout": 30,
        "max_idle_connections": 10,
        "max_idle_total": 64,
        "max_lifetime": 1800,
        "max_opened_connections": 10,
        "read_only": false,
        "reauth_interval": 60,
        "ssl_root_cert": "/etc/ssl/certs/ca-certificates.crt",
        "statement_timeout": 0
    },
    "debug": {
        "skip_cert_verify": false
    },
    "discovery": {
        "url": "http://127.0.0.1:6011"
    },
    "http": {
        "compression": "",
        "gzip_level": 1,
        "host": "127.0.0.1",
        "idle_timeout": 120,
        "max_body_size": 64,
        "max_header_size": 0,
        "port": 6050,
        "read_header_timeout": 60,
        "read_timeout": 0,
        "write_timeout": 120,
        "zstd_level": 1
    },
    "log": {
        "lvl": 4,
        "path": "/tmp/platform/database-postgres.log",
        "with_response": false
    },
    "module": {
        "back_url": "http://127.0.0.1:6050"
    },
    "path": {
        "tmp_storage": "a\u003cb"
    },
    "rabbit_mq": {
        "host": "127.0.0.1",
        "password": "******",
        "port": "5672",
        "user": "guest",
        "vhost": ""
    }
})";
  EXPECT_EQ(cfg.embedding.Marshal("json"), expected);
  // An empty or unknown format name falls back to JSON and is not an error.
  EXPECT_EQ(cfg.embedding.Marshal(""), expected);
  EXPECT_EQ(cfg.embedding.Marshal("xml"), expected);
  EXPECT_EQ(cfg.rabbit_mq.password, "s3cret<&>");  // only the output is masked
}

TEST_F(Marshal, YamlStartsWithEmbeddingAndKeepsTextTyped) {
  Set("KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD", "s3cret");
  Config cfg;
  Load(cfg);
  const std::string out = cfg.embedding.Marshal("yaml");
  EXPECT_THAT(
      out, StartsWith(
               "ConfigEmbedding: {}\nDiscoveryID: 0\ndatabase:\n  allow_unix_sockets: false\n  denied_networks: \"\"\n"
               "  idle_timeout: 30\n  max_idle_connections: 10\n"));
  EXPECT_THAT(out, Not(HasSubstr("s3cret")));
  // yaml-cpp gives a quoted scalar the tag "!", which is how the port check below can still see
  // the quotes after parsing. Without them 5672 would look like a number.
  const YAML::Node doc = YAML::Load(out);
  EXPECT_EQ(doc["rabbit_mq"]["password"].as<std::string>(), "******");
  EXPECT_EQ(doc["rabbit_mq"]["port"].Tag(), "!");  // quoted: stays text for readers
  EXPECT_EQ(doc["rabbit_mq"]["vhost"].as<std::string>(), "");
  EXPECT_EQ(doc["http"]["port"].as<int>(), 6050);
  EXPECT_FALSE(doc["debug"]["skip_cert_verify"].as<bool>());
}

TEST_F(Marshal, EnvLinesReadBackIntoTheSameSettings) {
  Set("KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD", "s3cret");
  Set("KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT", "7001");
  Set("KARDOVENTE_PLUGIN_POSTGRES_LOG_WITH_RESPONSE", "true");
  // The blank tests that a value is written without quotes and read back up to the end of the
  // line.
  Set("KARDOVENTE_PLUGIN_POSTGRES_MODULE_BACK_URL", "http://h:1/a b");
  Set("KARDOVENTE_PLUGIN_POSTGRES_DATABASE_STATEMENT_TIMEOUT", "30");
  Config cfg;
  Load(cfg);
  const std::string out = cfg.embedding.Marshal("env");
  EXPECT_THAT(out, HasSubstr("KARDOVENTE_PLUGIN_POSTGRES_DATABASE_STATEMENT_TIMEOUT=30\n"));
  EXPECT_THAT(out, HasSubstr("KARDOVENTE_PLUGIN_POSTGRES_DISCOVERYID=0\n"));
  EXPECT_THAT(out, HasSubstr("KARDOVENTE_PLUGIN_POSTGRES_HTTP_PORT=7001\n"));
  EXPECT_THAT(out, HasSubstr("KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD=******\n"));
  EXPECT_THAT(out, HasSubstr("KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_VHOST=\n"));
  // ConfigEmbedding is an empty map without a scalar, so it gets no line.
  EXPECT_THAT(out, Not(HasSubstr("CONFIGEMBEDDING")));
  EXPECT_THAT(out, Not(HasSubstr("s3cret")));

  // Every line is NAME=value; fed back, they give the same effective output.
  Config first;
  Load(first);
  std::istringstream lines(out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // Splits at the first "=", so a value may itself contain that sign.
    auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    // The password line sets the variable to six stars, and these are masked to six stars again.
    // The two outputs therefore agree although the real password does not come back.
    Set(line.substr(0, eq), line.substr(eq + 1));
  }
  // DiscoveryID gives 1, database 11, debug 1, discovery 1, http 11, log 3, module 1, path 1 and
  // rabbit_mq 5. A new setting changes this number and the JSON text above.
  EXPECT_EQ(count, 35);  // one per scalar key
  Config second;
  Load(second);
  EXPECT_EQ(second.embedding.Marshal("env"), out);
}

TEST_F(Marshal, EmptyPasswordIsShownEmpty) {
  Config cfg;
  Load(cfg);
  // An empty password is not masked, so the output shows whether one is set.
  EXPECT_THAT(cfg.embedding.Marshal("env"), HasSubstr("KARDOVENTE_PLUGIN_POSTGRES_RABBIT_MQ_PASSWORD=\n"));
  EXPECT_THAT(cfg.embedding.Marshal("json"), HasSubstr("\"password\": \"\""));
}

TEST(MarshalUnloaded, ReportsThatThereIsNothingToPrint) {
  Config cfg;
  // The message comes back as the ordinary return value, so a caller cannot tell it from real
  // output by type.
  EXPECT_EQ(cfg.embedding.Marshal("json"), "error while decode config struct");
}

}  // namespace
}  // namespace dbpg::config

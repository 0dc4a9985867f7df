/*
 * Drives ParseArgs with whole argument lists and ResolveConfigPath with a fixed home and working
 * directory, and compares the results with tables. ParseArgs hands back a value instead of ending
 * the process: on success `args` holds the parsed command, otherwise `exit_status`, `out` and
 * `err` say how to end. The tests go through success, usage errors and help, and then the path
 * rules.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/args.hpp"

namespace dbpg::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ParseArgs, AcceptsEachSubCommandWithGlobalConfigAnywhere) {
  struct Case {
    std::vector<std::string> argv;
    Command command;
    std::string config, format;
  };
  // An option that is not given comes back as an empty string. The config path is returned as
  // typed: "~/c.json" keeps its tilde here, and ResolveConfigPath expands it as a separate step.
  const std::vector<Case> cases = {
      {{"version"}, Command::kVersion, "", ""},
      {{"run"}, Command::kRun, "", ""},
      {{"echo"}, Command::kEcho, "", ""},
      {{"--config", "/a.json", "echo", "--format", "yaml"}, Command::kEcho, "/a.json", "yaml"},
      {{"run", "--config", "x.json"}, Command::kRun, "x.json", ""},
      {{"echo", "--format=env", "--config=~/c.json"}, Command::kEcho, "~/c.json", "env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    auto out = ParseArgs("prog", c.argv);
    ASSERT_TRUE(out.args.has_value()) << out.err;
    EXPECT_EQ(out.args->command, c.command);
    EXPECT_EQ(out.args->config, c.config);
    EXPECT_EQ(out.args->format, c.format);
  }
}

TEST(ParseArgs, RejectsBadCommandLinesWithStatusOne) {
  // An empty list and a lone option both fail, so a sub-command is required. "--format" is
  // accepted by echo but refused by version.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--config", "x"},
      {"bogus"},
      {"--nope", "run"},
      {"run", "extra"},
      {"run", "version"},
      {"version", "--format", "x"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    auto out = ParseArgs("prog", argv);
    EXPECT_FALSE(out.args.has_value());
    EXPECT_EQ(out.exit_status, 1);
    EXPECT_THAT(out.err, StartsWith("prog: error: "));
    EXPECT_EQ(out.out, "");
  }
}

TEST(ParseArgs, HelpPrintsTheTextsAndExitsZero) {
  auto top = ParseArgs("prog", {"--help"});
  // Help gives status 0 and yet no args, so a caller must look at `args`, not at the status, to
  // know whether to go on.
  EXPECT_FALSE(top.args.has_value());
  EXPECT_EQ(top.exit_status, 0);
  for (const char* text : {"Show context-sensitive help.", "--config", "Config path", "run", "Run server", "echo",
                           "echo config", "version", "Version"}) {
    EXPECT_THAT(top.out, HasSubstr(text));
  }
  auto echo = ParseArgs("prog", {"echo", "-h"});
  EXPECT_EQ(echo.exit_status, 0);
  EXPECT_THAT(echo.out, HasSubstr("What format to use for output: env/yaml/json"));
}

TEST(ResolveConfigPath, FollowsThePathRules) {
  struct Case {
    std::string in, out;
  };
  // An empty path stays empty and does not become the working directory. "../x.json" is joined to
  // "/work/dir" and then normalised, which gives "/work/x.json". "~x.json" has no slash after the
  // tilde, so it is an ordinary relative name.
  const std::vector<Case> cases = {
      {"", ""},
      {"/etc/x.json", "/etc/x.json"},
      {"~/x.json", "/home/u/x.json"},
      {"~/conf/../x.json", "/home/u/x.json"},
      {"x.json", "/work/dir/x.json"},
      {"./sub/x.json", "/work/dir/sub/x.json"},
      {"../x.json", "/work/x.json"},
      {"~x.json", "/work/dir/~x.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveConfigPath(c.in, "/home/u", "/work/dir"), c.out) << c.in;
}

}  // namespace
}  // namespace dbpg::cmd

#pragma once
// The command line: a global --config, exactly one sub-command (run, echo
// with --format, version) and generated help.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbpg::cmd {

enum class Command { kRun, kEcho, kVersion };

struct Args {
  std::string config;  // as given; empty when absent
  Command command = Command::kRun;
  std::string format;  // echo --format; empty when absent
};

// Either the arguments to go on with, or how the process ends right away
// (help on standard output with status 0, a parse error with status 1).
struct ParseOutcome {
  std::optional<Args> args;
  int exit_status = 0;
  std::string out;
  std::string err;
};

// `arguments` excludes the program name.
[[nodiscard]] ParseOutcome ParseArgs(std::string_view program, const std::vector<std::string>& arguments);

// Absolute paths stay; "~/" is joined to `home`; anything else is made
// absolute against `cwd`. Empty stays empty.
[[nodiscard]] std::string ResolveConfigPath(std::string_view path, std::string_view home, std::string_view cwd);
// The same with the user's home and the working directory.
[[nodiscard]] std::string ResolveConfigPath(std::string_view path);

}  // namespace dbpg::cmd

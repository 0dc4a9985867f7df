/*
 * Turns the command line into Args and a configuration path into one that can be opened. ParseArgs
 * builds a Parser whose options write directly into its own args, runs it, and converts CLI11's
 * exceptions into a ParseOutcome, so printing and exiting stay with the caller. ResolveConfigPath
 * works on strings alone when given home and cwd; the shorter overload looks these up first.
 */
#include "cmd/args.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

namespace dbpg::cmd {

namespace {

// CLI11 keeps references to the fields of args, and app owns the sub-commands behind the raw
// pointers, so a Parser must stay where it was built until parsing is over.
struct Parser {
  CLI::App app;
  CLI::App* run = nullptr;
  CLI::App* echo = nullptr;
  CLI::App* version = nullptr;
  Args args;

  explicit Parser(std::string_view program) : app("", std::string(program)) {
    app.set_help_flag("-h,--help", "Show context-sensitive help.");
    app.fallthrough();  // --config may follow the sub-command
    app.add_option("--config", args.config, "Config path");
    run = app.add_subcommand("run", "Run server");
    echo = app.add_subcommand("echo", "echo config");
    echo->add_option("--format", args.format, "What format to use for output: env/yaml/json");
    version = app.add_subcommand("version", "Version");
    app.require_subcommand(1);
  }

  // Meaningful only after a successful parse: one sub-command is then certain, so neither echo nor
  // version means run.
  Command Selected() const {
    if (echo->parsed()) return Command::kEcho;
    if (version->parsed()) return Command::kVersion;
    return Command::kRun;
  }
};

// An empty HOME counts as unset and falls through to the password database. If that has no entry
// either, the result is empty and "~/x" resolves to the relative "x".
std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

}  // namespace

ParseOutcome ParseArgs(std::string_view program, const std::vector<std::string>& arguments) {
  Parser p(program);
  // These pointers borrow from the app's name and from arguments, which both outlive the parse.
  std::vector<const char*> argv{p.app.get_name().c_str()};
  for (const auto& a : arguments) argv.push_back(a.c_str());
  ParseOutcome outcome;
  try {
    p.app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so it has to be caught first or help would be reported
    // as an error.
    std::ostringstream out, err;
    outcome.exit_status = p.app.exit(e, out, err);
    outcome.out = out.str();
    return outcome;
  } catch (const CLI::ParseError& e) {
    outcome.exit_status = 1;
    outcome.err = fmt::format("{}: error: {}\n", program, e.what());
    return outcome;
  }
  p.args.command = p.Selected();
  outcome.args = std::move(p.args);
  return outcome;
}

std::string ResolveConfigPath(std::string_view path, std::string_view home, std::string_view cwd) {
  namespace fs = std::filesystem;
  if (path.empty() || path.front() == '/') return std::string(path);
  // The slash is cut off with the tilde, since joining a path that starts with one would discard
  // home. With home "/home/u", "~/a/../b.yaml" gives "/home/u/b.yaml"; a bare "~" is an ordinary
  // name under cwd.
  if (path.starts_with("~/")) return (fs::path(home) / path.substr(2)).lexically_normal().string();
  return (fs::path(cwd) / path).lexically_normal().string();
}

std::string ResolveConfigPath(std::string_view path) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // If the working directory cannot be read, cwd is empty and a relative path stays relative.
  return ResolveConfigPath(path, HomeDir(), ec ? std::string() : cwd.string());
}

}  // namespace dbpg::cmd

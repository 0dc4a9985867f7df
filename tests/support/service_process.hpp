#pragma once
// The real program in a child process, with its standard output and error in
// one file, for tests outside the e2e folder (platform clients, broker).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace dbpg::testing {

// The program next to this test binary's build tree, unless DBPG_SERVICE_BINARY names one.
inline std::filesystem::path ServiceProgramPath() {
  if (const char* p = std::getenv("DBPG_SERVICE_BINARY")) return p;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "src" / "cmd" / "database-postgres";
}

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServiceProcess {
 public:
  // `command` follows `--config <config>`; the test's own service settings are
  // not passed on, `extra_env` ("NAME=value") is.
  ServiceProcess(const std::filesystem::path& config, const std::filesystem::path& output,
                 const std::vector<std::string>& extra_env = {}, std::vector<std::string> command = {"run"}) {
    const std::string exe = ServiceProgramPath().string();
    std::vector<std::string> args{exe, "--config", config.string()};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("KARDOVENTE_PLUGIN_POSTGRES_")) env.emplace_back(*e);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServiceProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  [[nodiscard]] bool Started() const { return pid_ > 0; }
  void Signal(int sig) const { ::kill(pid_, sig); }
  // The exit status (128 + signal when killed), or -1 when it has not ended within `limit`.
  int Wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

}  // namespace dbpg::testing

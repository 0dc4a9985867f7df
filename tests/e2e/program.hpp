/*
 * Starts a program with chosen arguments, environment, directory and descriptor limit, captures
 * its output in files and reports how it ended. Child forks in its constructor from a Launch, and
 * owns the process and the output directory until it is destroyed. Running, Wait and the
 * destructor share one stored exit status, because a process can be reaped only once. RunProgram
 * combines these steps for programs that end by themselves. A test of a server takes a port from
 * FreePort, passes it to the child and polls with HttpGet until it answers.
 */
#pragma once
// Starting the real program in a child process, and talking HTTP to it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dbpg::e2e {

// Path of the program under test.
inline std::string ProgramPath();

// Callers fill this by position, as in Launch{{"run"}, env, ""}, so the order of the fields
// matters.
struct Launch {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to a copy of ours, minus the service's own variables
  std::string cwd;                         // empty: the test's
  int max_open_files = 0;                  // descriptor limit of the child; 0: ours
  std::string program;                     // empty: the service under test
};

// Not copyable, because the destructor kills the process and deletes its output.
class Child {
 public:
  explicit Child(const Launch& launch);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int signo) const;
  [[nodiscard]] int Pid() const { return pid_; }
  // The exit status (128 + signal when killed); nullopt after `limit`, then the child is killed.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  [[nodiscard]] bool Running();
  [[nodiscard]] std::string Out() const;
  [[nodiscard]] std::string Err() const;

 private:
  int pid_ = -1;
  // Empty until the child has been reaped; once set, the pid must not be waited for or killed
  // again.
  std::optional<int> status_;
  std::string dir_;  // holds the captured output
};

struct Finished {
  // Cannot be mistaken for a real result, since DecodeStatus gives no negative numbers.
  int status = -1;
  std::string out, err;
};

// Runs to the end (killed after `limit`, status -1).
inline Finished RunProgram(const Launch& launch, std::chrono::milliseconds limit = std::chrono::seconds(60));

// A loopback port nobody listens on right now.
inline int FreePort();

// GET on 127.0.0.1:port; the whole response (status line, headers, body), or nullopt when nobody answers.
inline std::optional<std::string> HttpGet(int port, const std::string& target);

namespace detail {

// A file that cannot be opened reads as an empty string.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A name in `extra` replaces the inherited entry, so it occurs only once: HOME=/root with an extra
// HOME=/tmp/x leaves just HOME=/tmp/x. The service's own variables reach the child only through
// `extra`, which keeps the caller's shell from changing a result.
inline std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!name.starts_with("KARDOVENTE_PLUGIN_POSTGRES_") && !extra.contains(name)) env.push_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Exit code 3 stays 3; death by SIGKILL, signal 9, gives 137.
inline int DecodeStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace detail

inline std::string ProgramPath() { return DBPG_SERVICE_BINARY; }

// All strings and pointer arrays are built before the fork, because the child of a multithreaded
// process may only make async-signal-safe calls until it executes.
inline Child::Child(const Launch& launch) {
  char tmpl[] = "/tmp/dbpg-e2e-child-XXXXXX";
  dir_ = mkdtemp(tmpl);
  const std::string out = dir_ + "/out", err = dir_ + "/err";
  std::vector<std::string> args{launch.program.empty() ? ProgramPath() : launch.program};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  const std::vector<std::string> env = detail::ChildEnvironment(launch.env);
  std::vector<char*> argv, envp;
  // The pointers refer into `args` and `env`, which must not change from here on.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Uses _exit so that the child does not run the test's exit handlers or flush its copied
    // buffers. Status 126 means that the setup failed, 127 that the program could not be executed.
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
    if (launch.max_open_files > 0) {
      const rlimit limit{static_cast<rlim_t>(launch.max_open_files), static_cast<rlim_t>(launch.max_open_files)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    // execve does not search PATH, and a relative program path is resolved after the chdir above.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

// Also covers a test that leaves early on a failed assertion: the child is killed and reaped, so
// neither a server nor a zombie remains.
inline Child::~Child() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Call this before Running or Wait has reaped the child; afterwards the pid may belong to another
// process.
inline void Child::Signal(int signo) const { kill(pid_, signo); }

// Reaps the child as a side effect when it has ended; with WNOHANG waitpid returns 0 while it
// still runs.
inline bool Child::Running() {
  if (status_) return false;
  int raw = 0;
  if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = detail::DecodeStatus(raw);
  return !status_;
}

// After a timeout the status of the killed child is stored, so a second call returns it at once,
// normally 137.
inline std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      int raw = 0;
      waitpid(pid_, &raw, 0);
      status_ = detail::DecodeStatus(raw);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

inline std::string Child::Out() const { return detail::Slurp(dir_ + "/out"); }
inline std::string Child::Err() const { return detail::Slurp(dir_ + "/err"); }

inline Finished RunProgram(const Launch& launch, std::chrono::milliseconds limit) {
  Child child(launch);
  auto status = child.Wait(limit);
  // The output is read after the child has ended and before its destructor deletes the files, so a
  // timed-out run still returns what it wrote.
  return {status.value_or(-1), child.Out(), child.Err()};
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice. The port is not
// reserved after the close.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

inline std::optional<std::string> HttpGet(int port, const std::string& target) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::nullopt;
  }
  // Connection: close makes the server end the stream, which is what ends the read loop below.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // Without MSG_NOSIGNAL, a peer that has closed the connection could end the test process with
  // SIGPIPE.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string response;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
  close(fd);
  // A connection closed without a single byte counts as no answer.
  if (response.empty()) return std::nullopt;
  return response;
}

}  // namespace dbpg::e2e

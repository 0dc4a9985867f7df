#pragma once
// A small real HTTP server on 127.0.0.1 for the tests: it stands in for the
// platform's registry and file storage. Runs on a thread of its own and
// records every request it receives.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dbpg::remotetest {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // percent-decoded
  std::string query;   // raw, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it

  [[nodiscard]] std::string Header(const std::string& name) const;
  [[nodiscard]] bool HasHeader(const std::string& name) const;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool hang = false;  // read the request, never answer
};

using Handler = std::function<FakeResponse(const FakeRequest&)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const;
  [[nodiscard]] std::string Url() const;  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::vector<FakeRequest> Requests() const;
  [[nodiscard]] int Connections() const;

  // Polls until pred holds for the recorded requests, at most `limit`.
  bool WaitFor(const std::function<bool(const std::vector<FakeRequest>&)>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A port on which nothing listens (bound once, then released).
std::uint16_t ClosedPort();

}  // namespace dbpg::remotetest

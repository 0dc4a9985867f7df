#pragma once
// The service-discovery registry as the tests need it: registration,
// confirmation, heartbeats, deregistration and look-up of other services.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "loopback_server.hpp"

namespace dbpg::remotetest {

class FakeRegistry {
 public:
  static constexpr const char* kModulePath = "/api/module/v1/discovery";
  static constexpr const char* kLookupPath = "/api/v1/discovery";

  FakeRegistry() : server_([this](const FakeRequest& r) { return Handle(r); }) {}

  std::atomic<int> register_status{200};
  std::atomic<std::uint64_t> uuid{42};
  std::atomic<int> lookup_status{200};
  std::atomic<int> lookup_delay_ms{0};
  std::atomic<int> heartbeat_status{200};
  std::atomic<int> deregister_status{200};

  // Statuses for the next look-ups / heartbeats, before the defaults above apply.
  void QueueLookupStatuses(std::vector<int> s) { Queue(lookups_, s); }
  void QueueHeartbeatStatuses(std::vector<int> s) { Queue(heartbeats_, s); }
  // Runs inside the handling of a deregistration, before it is answered.
  void OnDeregister(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    on_deregister_ = std::move(fn);
  }
  // back_urls for the next look-ups, before the one of SetServiceUrl applies.
  void QueueServiceUrls(std::vector<std::string> urls) {
    std::lock_guard lock(mu_);
    urls_.insert(urls_.end(), urls.begin(), urls.end());
  }
  // The back_url that look-ups of other services return.
  void SetServiceUrl(std::string url) {
    std::lock_guard lock(mu_);
    service_url_ = std::move(url);
  }

  [[nodiscard]] std::string Url() const { return server_.Url(); }
  [[nodiscard]] const LoopbackServer& Server() const { return server_; }

  // Recorded requests of one method whose path starts with `prefix`.
  [[nodiscard]] std::vector<FakeRequest> Calls(const std::string& method, const std::string& prefix) const {
    std::vector<FakeRequest> out;
    for (auto& r : server_.Requests()) {
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }
  [[nodiscard]] std::size_t Count(const std::string& method, const std::string& prefix) const {
    return Calls(method, prefix).size();
  }

 private:
  void Queue(std::deque<int>& q, const std::vector<int>& s) {
    std::lock_guard lock(mu_);
    q.insert(q.end(), s.begin(), s.end());
  }
  int Next(std::deque<int>& q, const std::atomic<int>& fallback) {
    std::lock_guard lock(mu_);
    if (q.empty()) return fallback.load();
    const int s = q.front();
    q.pop_front();
    return s;
  }

  FakeResponse Handle(const FakeRequest& r) {
    const std::string module = kModulePath;
    if (r.method == "POST" && r.path == module) {
      return {register_status.load(), fmt::format("{{\"uuid\":{}}}", uuid.load())};
    }
    if (r.method == "PUT" && r.path.rfind(module + "/", 0) == 0) return {Next(heartbeats_, heartbeat_status), ""};
    if (r.method == "DELETE" && r.path.rfind(module + "/", 0) == 0) {
      std::function<void()> hook;
      {
        std::lock_guard lock(mu_);
        hook = on_deregister_;
      }
      if (hook) hook();
      return {deregister_status.load(), ""};
    }
    if (r.method == "GET" && r.path == "/metrics") return {200, "metric_total 1\n", "text/plain"};
    if (r.method == "GET" && r.path == kLookupPath) return {200, R"({"rows":[],"total":0})"};
    if (r.method == "GET" && r.path.rfind(std::string(kLookupPath) + "/", 0) == 0) return Lookup(r);
    return {404, "no route"};
  }

  FakeResponse Lookup(const FakeRequest& r) {
    if (const int d = lookup_delay_ms.load(); d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
    const int status = Next(lookups_, lookup_status);
    std::lock_guard lock(mu_);
    const std::string name = r.path.substr(std::string(kLookupPath).size() + 1);
    std::string url = service_url_;
    if (!urls_.empty()) {
      url = urls_.front();
      urls_.pop_front();
    }
    return {status, fmt::format(R"({{"id":7,"name":"{}","back_url":"{}","status":true}})", name, url)};
  }

  std::mutex mu_;
  std::deque<int> lookups_;
  std::deque<int> heartbeats_;
  std::string service_url_;
  std::deque<std::string> urls_;
  std::function<void()> on_deregister_;
  LoopbackServer server_;  // last: it calls Handle as soon as it runs
};

}  // namespace dbpg::remotetest

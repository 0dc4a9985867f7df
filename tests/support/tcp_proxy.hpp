#pragma once
// A loopback TCP proxy in front of a real server that can be frozen: once
// frozen it forwards nothing more and answers no new connection, but keeps
// every socket open, like a server process that has stopped (SIGSTOP). It can
// also drop the connections it holds at their client's next send, like a
// server process that died while its client was idle and had not noticed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dbpg::testing {

class FreezableProxy {
 public:
  explicit FreezableProxy(int target_port) : target_port_(target_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 256) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("proxy listener");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~FreezableProxy() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : pumps_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
  }
  FreezableProxy(const FreezableProxy&) = delete;
  FreezableProxy& operator=(const FreezableProxy&) = delete;

  [[nodiscard]] std::string Port() const { return std::to_string(port_); }
  void Freeze() { frozen_ = true; }
  // The connections made so far end (both sides closed) when their client next sends.
  void DropOnNextSend() { drop_before_ = next_generation_.load(); }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }

  // Waits up to 50 ms for fd to be readable; false when it is not (or on stop).
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }

  void Accept() {
    while (!stop_) {
      if (!Readable(listen_fd_)) continue;
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mu_);
      fds_.push_back(client);
      if (frozen_) continue;  // taken in, never answered
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = Loopback(target_port_);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (server >= 0) ::close(server);
        continue;
      }
      fds_.push_back(server);
      const std::uint64_t generation = next_generation_++;
      pumps_.emplace_back([this, client, server, generation] { Pump(client, server, generation); });
      pumps_.emplace_back([this, client, server] { Pump(server, client); });
    }
  }

  // Copies bytes from `from` to `to` until either side ends; holds still once
  // frozen. `generation` marks a client's side: its data may end the connection.
  void Pump(int from, int to, std::uint64_t generation = UINT64_MAX) {
    char buf[16384];
    while (!stop_) {
      if (frozen_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (!Readable(from)) continue;
      auto n = ::recv(from, buf, sizeof buf, 0);
      if (n > 0 && generation < drop_before_) {
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
        return;
      }
      if (n <= 0) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      for (ssize_t sent = 0; sent < n;) {
        auto w = ::send(to, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += w;
      }
    }
  }

  const int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<std::uint64_t> next_generation_{0};
  std::atomic<std::uint64_t> drop_before_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> pumps_;
  std::vector<int> fds_;
};

}  // namespace dbpg::testing

#pragma once
// A hostile database server on a loopback port: it speaks just enough of the
// PostgreSQL protocol (v3) to ask every login for SCRAM-SHA-256 with an
// iteration count of its choosing, so that the client's key stretching costs
// what the server wants. It never lets a login finish.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dbpg::testing {

class CostlyLoginServer {
 public:
  explicit CostlyLoginServer(std::uint64_t iterations) : iterations_(iterations) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("costly login server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CostlyLoginServer() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : sessions_) t.join();
    ::close(listen_fd_);
  }
  CostlyLoginServer(const CostlyLoginServer&) = delete;
  CostlyLoginServer& operator=(const CostlyLoginServer&) = delete;

  [[nodiscard]] std::string Port() const { return std::to_string(port_); }
  // Logins that were sent the iteration count (their client is stretching the key now).
  [[nodiscard]] int Challenged() const { return challenged_; }

 private:
  // Waits up to 100 ms for fd to be readable; false when it is not (or on stop).
  bool Readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    return !stop_ && ::poll(&p, 1, 100) > 0;
  }

  void Accept() {
    while (!stop_) {
      if (!Readable(listen_fd_)) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      sessions_.emplace_back([this, fd] {
        Session(fd);
        ::close(fd);
      });
    }
  }

  // Exactly `n` bytes, or false when the client leaves or the server stops.
  bool Read(int fd, std::string& out, std::size_t n) {
    out.clear();
    char buf[4096];
    while (out.size() < n) {
      if (!Readable(fd)) {
        if (stop_) return false;
        continue;
      }
      const auto got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return false;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return true;
  }
  static std::uint32_t Int32(const std::string& s, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) | static_cast<unsigned char>(s[at + 3]);
  }
  static void PutInt32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  }
  static bool Send(int fd, const std::string& s) {
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // An authentication message: 'R', its length, the request code, the data.
  static std::string Authentication(std::uint32_t code, const std::string& data) {
    std::string m = "R";
    PutInt32(m, static_cast<std::uint32_t>(8 + data.size()));
    PutInt32(m, code);
    return m + data;
  }
  // One message of the client after start-up: its type and body.
  bool Message(int fd, std::string& body) {
    std::string head;
    if (!Read(fd, head, 5)) return false;
    const std::uint32_t len = Int32(head, 1);
    return len >= 4 && len < (1u << 20) && Read(fd, body, len - 4);
  }

  void Session(int fd) {
    std::string packet;
    // Start-up, after any number of TLS or GSS encryption requests, each refused.
    while (true) {
      if (!Read(fd, packet, 4)) return;
      const std::uint32_t len = Int32(packet, 0);
      if (len < 8 || len > 10000 || !Read(fd, packet, len - 4)) return;
      const std::uint32_t code = Int32(packet, 0);
      if (code == 80877103 || code == 80877104) {
        if (!Send(fd, "N")) return;
        continue;
      }
      break;
    }
    if (!Send(fd, Authentication(10, std::string("SCRAM-SHA-256\0\0", 15)))) return;
    // SASLInitialResponse: mechanism, length, "n,,n=,r=<client nonce>".
    std::string body;
    if (!Message(fd, body)) return;
    const auto nonce_at = body.find("r=");
    if (nonce_at == std::string::npos) return;
    const std::string nonce = body.substr(nonce_at + 2);
    const std::string first = "r=" + nonce + "c0stly,s=c2FsdHNhbHRzYWx0c2FsdA==,i=" + std::to_string(iterations_);
    if (!Send(fd, Authentication(11, first))) return;
    ++challenged_;
    // The client's proof comes once its key is stretched; no login ever ends.
    (void)Message(fd, body);
  }

  const std::uint64_t iterations_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> challenged_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> sessions_;
};

}  // namespace dbpg::testing

#pragma once
// A loopback TCP fault proxy in front of a real server. It passes bytes both
// ways and, on demand, misbehaves like a failing server or network:
//   Delay       every forwarded piece waits first (a slow link);
//   FreezeAccepts  new connections are taken in and never answered;
//   Freeze      nothing more is forwarded and no new connection is answered,
//               but every socket stays open (a stopped server process);
//   Reset       every connection, open or new, is reset at once;
//   CutAfter    each connection is reset after that many bytes from the server;
//   DropOnNextSend  the connections made so far end when their client next
//               sends (a server process that died while its client was idle);
//   CutAfterNextSend  the connections made so far pass their client's next
//               bytes on to the server, then end on the client's side (the
//               server runs the statement; its answer is lost on the way);
//   Rewrite     bytes from clients equal to `from` reach the server as `to`
//               (same length, within one read: for short statements).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace dbpg::testing {

class FaultProxy {
 public:
  explicit FaultProxy(int target_port) : target_port_(target_port) {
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

  ~FaultProxy() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    // Joined without the lock: a pump that reads the client's last bytes
    // (a connection's goodbye) takes it to rewrite them before it ends.
    std::vector<std::thread> pumps;
    {
      std::lock_guard lock(mu_);
      pumps.swap(pumps_);
    }
    for (auto& t : pumps) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
  }
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  [[nodiscard]] std::string Port() const { return std::to_string(port_); }
  void Freeze() { frozen_ = true; }
  void FreezeAccepts() { accepts_frozen_ = true; }
  void Delay(std::chrono::milliseconds d) { delay_ms_ = static_cast<int>(d.count()); }
  void Reset() { reset_ = true; }
  void CutAfter(std::size_t server_bytes) { cut_after_ = server_bytes; }
  void DropOnNextSend() { drop_before_ = next_generation_.load(); }
  void CutAfterNextSend() { cut_before_ = next_generation_.load(); }
  void Rewrite(std::string from, std::string to) {
    if (from.size() != to.size() || from.empty()) throw std::invalid_argument("rewrite needs equal lengths");
    std::lock_guard lock(mu_);
    rewrite_ = {std::move(from), std::move(to)};
  }

  // Connections passed through to the server whose client has not closed or
  // reset its end (those held unanswered are not counted).
  [[nodiscard]] int ForwardedOpen() {
    std::lock_guard lock(mu_);
    int open = 0;
    for (int fd : forwarded_) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 0) ++open;
    }
    return open;
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
  }

  // Resets the connection but keeps the descriptor, which another pump may
  // still be polling (closing it could hand its number to a new socket).
  static void Abort(int fd) {
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    (void)::connect(fd, &unspec, sizeof unspec);
  }

  // Waits up to 50 ms for fd to be readable; false when it is not (or on stop).
  static bool Readable(int fd) {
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
      if (reset_) {
        Abort(client);
        continue;
      }
      if (frozen_ || accepts_frozen_) continue;  // taken in, never answered
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = Loopback(target_port_);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (server >= 0) ::close(server);
        continue;
      }
      fds_.push_back(server);
      forwarded_.push_back(client);
      const std::uint64_t generation = next_generation_++;
      pumps_.emplace_back([this, client, server, generation] { Pump(client, server, false, generation); });
      pumps_.emplace_back([this, client, server] { Pump(server, client, true); });
    }
  }

  // Copies bytes from `from` to `to` until either side ends or a fault ends it.
  // `generation` numbers a client's side: its next data may end the connection.
  void Pump(int from, int to, bool from_server, std::uint64_t generation = UINT64_MAX) {
    char buf[16384];
    std::size_t forwarded = 0;
    while (!stop_) {
      if (reset_) {
        Abort(from);
        Abort(to);
        return;
      }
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
      if (!from_server) ApplyRewrite(buf, static_cast<std::size_t>(n));
      if (n > 0 && generation < cut_before_) {
        // The client's side first, so that no answer gets through; the
        // server's stays open: it runs what it got.
        ::shutdown(from, SHUT_RDWR);
        (void)SendAll(to, buf, static_cast<std::size_t>(n));
        return;
      }
      if (int d = delay_ms_; d > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d));
      auto len = static_cast<std::size_t>(n);
      const std::size_t cut = from_server ? cut_after_.load() : 0;
      const bool cutting = cut > 0 && forwarded + len >= cut;
      if (cutting) len = cut - forwarded;
      if (!SendAll(to, buf, len)) return;
      forwarded += len;
      if (cutting) {
        Abort(from);
        Abort(to);
        return;
      }
    }
  }

  void ApplyRewrite(char* data, std::size_t len) {
    std::lock_guard lock(mu_);
    const auto& [from, to] = rewrite_;
    if (from.empty()) return;
    std::string_view view(data, len);
    for (auto at = view.find(from); at != std::string_view::npos; at = view.find(from, at + from.size())) {
      to.copy(data + at, to.size());
    }
  }

  static bool SendAll(int fd, const char* data, std::size_t len) {
    for (std::size_t sent = 0; sent < len;) {
      auto w = ::send(fd, data + sent, len - sent, MSG_NOSIGNAL);
      if (w <= 0) return false;
      sent += static_cast<std::size_t>(w);
    }
    return true;
  }

  const int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<bool> accepts_frozen_{false};
  std::atomic<bool> reset_{false};
  std::atomic<int> delay_ms_{0};
  std::atomic<std::size_t> cut_after_{0};
  std::atomic<std::uint64_t> next_generation_{0};
  std::atomic<std::uint64_t> drop_before_{0};
  std::atomic<std::uint64_t> cut_before_{0};
  std::pair<std::string, std::string> rewrite_;  // guarded by mu_
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> pumps_;
  std::vector<int> fds_;
  std::vector<int> forwarded_;
};

// The name the earlier tests use: freezing is one of the proxy's faults.
using FreezableProxy = FaultProxy;

}  // namespace dbpg::testing

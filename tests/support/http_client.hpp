#pragma once
// A blocking raw-socket HTTP/1.1 client for tests against a server on a
// loopback port; it shows the chunk framing as sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbpg::testing {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> chunks;  // chunk payloads of a chunked body, in order

  [[nodiscard]] std::string Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    }
    return {};
  }
  // Lines of an NDJSON body (without their line feeds).
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < body.size()) {
      auto nl = body.find('\n', pos);
      if (nl == std::string::npos) nl = body.size();
      out.push_back(body.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
};

inline std::string RequestText(std::string_view method, std::string_view target, std::string_view body = {},
                               std::string_view extra_headers = {}) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n";
  out += extra_headers;
  if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// Reads time out after `receive_limit`, so a broken server fails a test
// instead of hanging it.
class RawClient {
 public:
  // A small `receive_buffer` makes a client that stops reading stall the sender soon.
  explicit RawClient(std::uint16_t port, std::chrono::seconds receive_limit = std::chrono::seconds(10),
                     int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(receive_limit.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool Connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Ends the sending side only; responses can still be read.
  void HalfClose() { ::shutdown(fd_, SHUT_WR); }

  // Closes with a reset, as a client with unread data does.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }

  // Status line and headers of the next response.
  std::optional<Response> ReadHead() {
    auto end = FillUntil("\r\n\r\n");
    if (!end) return std::nullopt;
    std::string head = buf_.substr(0, *end);
    buf_.erase(0, *end + 4);
    Response r;
    auto line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    r.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
      pos = next + 2;
    }
    return r;
  }

  // Payload of the next chunk; "" for the last one, nullopt on a broken stream.
  std::optional<std::string> ReadChunk() {
    auto end = FillUntil("\r\n");
    if (!end) return std::nullopt;
    std::size_t size = std::stoul(buf_.substr(0, *end), nullptr, 16);
    buf_.erase(0, *end + 2);
    if (!FillSize(size + 2)) return std::nullopt;
    std::string data = buf_.substr(0, size);
    buf_.erase(0, size + 2);
    return data;
  }

  // One whole response (chunked, with Content-Length, or until close).
  std::optional<Response> Read(bool head_request = false) {
    auto r = ReadHead();
    if (!r) return std::nullopt;
    if (head_request || r->status == 204 || r->status == 304) return r;
    if (r->Header("Transfer-Encoding") == "chunked") {
      for (;;) {
        auto chunk = ReadChunk();
        if (!chunk) return std::nullopt;
        if (chunk->empty()) break;
        r->body += *chunk;
        r->chunks.push_back(std::move(*chunk));
      }
    } else if (auto len = r->Header("Content-Length"); !len.empty()) {
      std::size_t n = std::stoul(len);
      if (!FillSize(n)) return std::nullopt;
      r->body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else {
      while (Fill()) {
      }
      r->body = std::exchange(buf_, {});
    }
    return r;
  }

  std::optional<Response> Do(std::string_view method, std::string_view target, std::string_view body = {},
                             std::string_view extra_headers = {}) {
    if (!Send(RequestText(method, target, body, extra_headers))) return std::nullopt;
    return Read(method == "HEAD");
  }

  // True when the server closed the connection (reads and drops anything before the end).
  bool ClosedByPeer() {
    char tmp[4096];
    for (;;) {
      auto n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  bool Fill() {
    char tmp[16384];
    auto n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<std::size_t> FillUntil(std::string_view delim) {
    for (;;) {
      if (auto p = buf_.find(delim); p != std::string::npos) return p;
      if (!Fill()) return std::nullopt;
    }
  }
  bool FillSize(std::size_t n) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

}  // namespace dbpg::testing

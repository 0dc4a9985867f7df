// Request overhead: latency and rate of requests that each need a database
// connection, made by `clients` concurrent clients.
//
//   request_overhead http <port> <clients> <requests> <path> <body>
//       POSTs <body> to the service, each client on a keep-alive connection.
//   request_overhead bare <clients> <requests> <conninfo> <sql> [<sql>...]
//       the same work without the service: per request a new libpq connection
//       that runs the statements one after another and closes.
//
// Prints: mean_ms p50_ms p99_ms requests_per_second

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Ends the whole process with status 1 even when a worker thread calls it, so no result line is
// printed and the other threads' sockets are left to the system.
[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "request_overhead: %s\n", message.c_str());
  std::exit(1);
}

// One keep-alive HTTP/1.1 connection; reads responses by Content-Length or chunks.
class HttpClient {
 public:
  // Runs before a client's first timer starts, so connecting is no part of a latency, though it
  // does count in the wall time.
  explicit HttpClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("cannot connect to the service");
    // Turns off Nagle's algorithm, which could hold back a small segment and add to the measured
    // latency.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~HttpClient() { ::close(fd_); }

  // Consumes the whole response before returning, so the next call on this connection finds a
  // status line at the front of buf_.
  int Post(const std::string& path, const std::string& body) {
    std::string req =
        "POST " + path +
        " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // send may take only part of the data; MSG_NOSIGNAL turns a broken connection into an error
    // return instead of SIGPIPE.
    for (std::size_t sent = 0; sent < req.size();) {
      auto n = ::send(fd_, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) Die("send failed");
      sent += static_cast<std::size_t>(n);
    }
    auto head_end = ReadUntil("\r\n\r\n");
    std::string head = buf_.substr(0, head_end);
    buf_.erase(0, head_end + 4);
    // The status code follows the nine characters of "HTTP/1.1 ".
    int status = std::atoi(head.c_str() + 9);
    // Lowering keeps the length, so an offset found in lower also holds in head; 15 is the length
    // of "content-length:".
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto cl = lower.find("content-length:"); cl != std::string::npos) {
      std::size_t len = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
      Fill(len);
      buf_.erase(0, len);
    } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
      // A chunk is a hex size line, the data and a CRLF: "5\r\nhello\r\n" is erased as 3 bytes,
      // then 7. Size 0 still consumes its closing CRLF before the loop ends.
      while (true) {
        auto line_end = ReadUntil("\r\n");
        std::size_t len = std::strtoul(buf_.c_str(), nullptr, 16);
        buf_.erase(0, line_end + 2);
        Fill(len + 2);
        buf_.erase(0, len + 2);
        if (len == 0) break;
      }
    }
    return status;
  }

 private:
  void Read() {
    char chunk[65536];
    auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) Die("the service closed the connection");
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
  // Returns the offset of mark and leaves it in buf_. Each search starts at the front, so a mark
  // split over two reads is still found.
  std::size_t ReadUntil(const char* mark) {
    while (true) {
      if (auto at = buf_.find(mark); at != std::string::npos) return at;
      Read();
    }
  }
  void Fill(std::size_t n) {
    while (buf_.size() < n) Read();
  }

  int fd_ = -1;
  std::string buf_;
};

// Sorts the caller's samples in place and needs at least one. Percentiles pick by index: with 200
// samples, at(0.5) is ms[100].
void Report(std::vector<double>& ms, double wall_seconds) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  std::printf("%.2f %.2f %.2f %.1f\n", sum / ms.size(), at(0.5), at(0.99), ms.size() / wall_seconds);
}

// The request count is per client: 4 clients with 100 requests give 400 samples. The threads share
// one work object, so it must bear concurrent calls.
template <class Work>
void RunClients(int clients, int requests, Work work) {
  std::mutex mu;
  std::vector<double> all;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      // Samples gather in the thread's own vector and are merged once under the lock, so clients
      // do not wait on each other between requests.
      std::vector<double> mine;
      work(requests, mine);
      std::lock_guard lock(mu);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  Report(all, std::chrono::duration<double>(Clock::now() - start).count());
}

double Since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 6 && args[0] == "http") {
    const int port = std::stoi(args[1]);
    RunClients(std::stoi(args[2]), std::stoi(args[3]), [&](int n, std::vector<double>& ms) {
      HttpClient client(port);
      for (int i = 0; i < n; ++i) {
        auto t = Clock::now();
        int status = client.Post(args[4], args[5]);
        // One failed request ends the run, so the printed figures cover only requests answered
        // with 200.
        if (status != 200) Die("status " + std::to_string(status));
        ms.push_back(Since(t));
      }
    });
    return 0;
  }
  if (args.size() >= 5 && args[0] == "bare") {
    std::vector<std::string> statements(args.begin() + 4, args.end());
    RunClients(std::stoi(args[1]), std::stoi(args[2]), [&](int n, std::vector<double>& ms) {
      for (int i = 0; i < n; ++i) {
        // The timed span takes in connecting, the statements and closing.
        auto t = Clock::now();
        PGconn* conn = PQconnectdb(args[3].c_str());
        if (PQstatus(conn) != CONNECTION_OK) Die(PQerrorMessage(conn));
        for (const auto& sql : statements) {
          PGresult* r = PQexec(conn, sql.c_str());
          // Only statements that return rows pass; a plain INSERT gives PGRES_COMMAND_OK and ends
          // the run.
          if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQresultErrorMessage(r));
          PQclear(r);
        }
        PQfinish(conn);
        ms.push_back(Since(t));
      }
    });
    return 0;
  }
  Die("usage: request_overhead http <port> <clients> <requests> <path> <body> | bare <clients> <requests> "
      "<conninfo> <sql>...");
}

/*
 * Answers HTTP requests on a background thread and keeps a copy of each one for the test to
 * inspect. Accept spawns one Session coroutine per connection, and Session loops through read,
 * Record, handler and write. The handler runs on that single thread, so a blocking one holds up
 * the other connections. The test's threads share the recorded requests under mu.
 */
#pragma once
// The implementation of the loopback server, included by exactly one file of
// each test binary that uses it (it brings Beast along).

#include "loopback_server.hpp"

#include <mutex>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace dbpg::remotetest {

// Names match without regard to case and the first match wins. A missing header gives an empty
// string, so HasHeader is needed to tell it from an empty value.
std::string FakeRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (boost::algorithm::iequals(k, name)) return v;
  }
  return {};
}

bool FakeRequest::HasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (boost::algorithm::iequals(k, name)) return true;
  }
  return false;
}

struct LoopbackServer::Impl {
  explicit Impl(Handler h)
      : handler(std::move(h)), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor;
  mutable std::mutex mu;
  std::vector<FakeRequest> requests;
  // Keeps a connection open after its Session has returned; without this the last pointer would go
  // and the client would see a close instead of silence.
  std::vector<std::shared_ptr<tcp::socket>> hung;
  std::atomic<int> connections{0};
  std::thread thread;

  FakeRequest Record(const bhttp::request<bhttp::string_body>& req, int conn) {
    FakeRequest fr;
    fr.method = std::string(req.method_string());
    fr.target = std::string(req.target());
    // For "/a%20b?zip=true" this gives path "/a b" and query "zip=true"; a target that fails to
    // parse leaves both empty.
    auto u = boost::urls::parse_origin_form(fr.target);
    if (u) {
      fr.path = std::string(u->path());
      fr.query = std::string(u->encoded_query());
    }
    for (const auto& f : req) fr.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    fr.body = req.body();
    fr.connection = conn;
    std::lock_guard lock(mu);
    requests.push_back(fr);
    return fr;
  }

  asio::awaitable<void> Session(std::shared_ptr<tcp::socket> s, int conn) {
    boost::beast::flat_buffer buf;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // Beast limits request bodies to 1 MB by default, less than the uploads some tests send.
      parser.body_limit(boost::none);
      auto [ec, n] = co_await bhttp::async_read(*s, buf, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto req = parser.release();
      // Recording comes before the handler, so a client that has its answer finds the request
      // already listed.
      FakeResponse answer = handler(Record(req, conn));
      if (answer.hang) {
        std::lock_guard lock(mu);
        hung.push_back(s);
        co_return;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(answer.status), 11};
      if (!answer.content_type.empty()) res.set(bhttp::field::content_type, answer.content_type);
      res.body() = answer.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(*s, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      const int conn = ++connections;
      asio::co_spawn(io, Session(std::make_shared<tcp::socket>(std::move(sock)), conn), asio::detached);
    }
  }
};

LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {
  // The accept loop must be queued before the thread starts, because run() returns at once when it
  // has no work.
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

LoopbackServer::~LoopbackServer() {
  // Pending coroutines are abandoned, and the join keeps impl_ alive until the thread has left it.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t LoopbackServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LoopbackServer::Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::vector<FakeRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

int LoopbackServer::Connections() const { return impl_->connections.load(); }

bool LoopbackServer::WaitFor(const std::function<bool(const std::vector<FakeRequest>&)>& pred,
                             std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // pred gets a fresh copy without the lock held, and runs at least once even with a zero limit.
    if (pred(Requests())) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::uint16_t ClosedPort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace dbpg::remotetest

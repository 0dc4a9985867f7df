#include "http/server.hpp"

#include <boost/asio/io_context.hpp>

#include "core/blocking_pool.hpp"
#include "http/listener.hpp"

namespace dbpg::http {

namespace net = boost::asio;

const core::Error& ErrServerClosed() {
  static const core::Error e = core::Error::New("http: Server closed");
  return e;
}

const core::Error& ErrClientGone() {
  static const core::Error e = core::Error::New("http: client closed the connection");
  return e;
}

Server::Server(ServerSettings settings, std::shared_ptr<Router> router, net::io_context& io,
               std::shared_ptr<core::BlockingPool> blocking)
    : listener_(std::make_shared<Listener>(std::move(settings), std::move(router), io, std::move(blocking))) {}

// Connections still open are closed on their strands; what is left of their
// tasks ends there or is dropped with the owner's io_context.
Server::~Server() {
  listener_->stopped.Cancel();
  listener_->Close();
}

void Server::ServeConnectionsOn(std::vector<net::io_context*> loops) { listener_->loops = std::move(loops); }

std::string Server::Address() const { return listener_->Address(); }

std::uint16_t Server::BoundPort() const { return listener_->port; }

std::size_t Server::Connections() const { return listener_->Count(); }

int Server::MemoryReleases() const { return listener_->release ? listener_->release->Releases() : 0; }

net::awaitable<core::Result<void>> Server::Start(core::Context ctx) {
  auto listener = listener_;  // keeps the state alive while waiting
  co_return co_await listener->Start(std::move(ctx));
}

net::awaitable<core::Result<void>> Server::Shutdown(core::Context ctx) {
  auto listener = listener_;
  co_return co_await listener->Shutdown(std::move(ctx));
}

}  // namespace dbpg::http

#pragma once
// The listening socket and the connections it accepted. Shared by the server
// handle, the accept loop and every connection; each of them holds it, so it
// lives until the last connection task has ended or was dropped with the
// owner's io_context.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/memory_release.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/server_limits.hpp"

namespace dbpg::core {
class BlockingPool;
}

namespace dbpg::http {

class Session;

struct Listener : std::enable_shared_from_this<Listener> {
  using tcp = boost::asio::ip::tcp;

  Listener(ServerSettings s, std::shared_ptr<Router> r, boost::asio::io_context& context,
           std::shared_ptr<core::BlockingPool> blocking);
  ~Listener() { Stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] std::string Address() const { return settings.host + ":" + std::to_string(settings.port); }

  boost::asio::awaitable<core::Result<void>> Start(core::Context ctx);
  boost::asio::awaitable<core::Result<void>> Shutdown(core::Context ctx);
  // Called by a connection as it ends.
  void Remove(std::uint64_t id);
  std::size_t Count();
  // Stops accepting and closes every connection.
  void Close();
  // The last holder is gone: nothing of the server runs any more.
  void Stop();

  ServerSettings settings;
  Limits limits;
  std::shared_ptr<Router> router;
  boost::asio::io_context& io;
  // The loops that serve connections, in turn (io alone unless told otherwise).
  std::vector<boost::asio::io_context*> loops;
  std::optional<boost::asio::strand<boost::asio::io_context::executor_type>> accept_strand;
  std::optional<tcp::acceptor> acceptor;
  std::optional<MemoryRelease> release;
  std::optional<boost::asio::steady_timer> room;  // on accept_strand; cancelled when a connection ends at the cap
  std::size_t max_connections = SIZE_MAX;
  std::atomic<std::uint16_t> port{0};
  std::atomic<bool> closing{false};

  core::Context base;                                                // set by Start before the first accept
  core::Context drained = core::Context::Background().WithCancel();  // closing and no connection left
  core::Context killed = core::Context::Background().WithCancel();   // the rest was closed forcibly
  core::Context stopped = core::Context::Background().WithCancel();  // Start may return

 private:
  boost::asio::awaitable<core::Result<tcp::endpoint>> Resolve();
  core::Result<void> Listen(const tcp::endpoint& ep);
  static boost::asio::awaitable<void> Accepting(std::shared_ptr<Listener> self);
  boost::asio::awaitable<void> AcceptLoop();
  // The loop of the next connection (on accept_strand only).
  boost::asio::io_context& NextLoop();
  std::size_t next_loop_ = 0;
  boost::asio::awaitable<void> AwaitRoom();
  void StartSession(tcp::socket socket);
  void CloseIdle();
  void KillAll();
  void CancelAccept();
  std::vector<std::shared_ptr<Session>> Snapshot();

  std::mutex mu_;
  bool started_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions_;
};

}  // namespace dbpg::http

#pragma once
// Admission to the connections of one set of fields: at most a fixed number
// are open at once, kept or in use. A request that finds none free waits in
// line, first come first served, for everything it asked for at once, so
// that no request holds one connection while it waits for another.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/context.hpp"
#include "postgres/driver/session/connection.hpp"

namespace dbpg::postgres::driver::pooling {

// What a request was admitted to.
struct Grant {
  std::vector<std::unique_ptr<session::Connection>> kept;  // idle connections, each counted already
  std::size_t slots = 0;                                   // new connections it may open
  // The fields' last login is older than the re-proof interval: a new
  // connection logs in before any kept one serves.
  bool prove = false;
};

// A request that was not admitted within its wait.
struct ConnectionLimitReached {
  [[nodiscard]] std::string Text() const { return "the database's connection limit for this service was reached"; }
};

// One request in line. Granted under the cache's lock; its coroutine wakes
// on any thread.
class AdmissionWaiter {
 public:
  AdmissionWaiter(const boost::asio::any_io_executor& ex, std::size_t need, bool fresh_only)
      : need_(need), fresh_only_(fresh_only), ready_(ex, 1) {}

  [[nodiscard]] std::size_t Need() const { return need_; }
  [[nodiscard]] bool FreshOnly() const { return fresh_only_; }
  [[nodiscard]] bool Granted() const { return granted_; }
  Grant TakeGrant() { return std::move(grant_); }

  // Hands the grant over and wakes the request.
  void Admit(Grant grant);

  // Until admitted or `ctx` ends.
  boost::asio::awaitable<void> Wait(const core::Context& ctx);

 private:
  const std::size_t need_;
  const bool fresh_only_;
  bool granted_ = false;
  Grant grant_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> ready_;
};

}  // namespace dbpg::postgres::driver::pooling

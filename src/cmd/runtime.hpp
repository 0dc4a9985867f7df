#pragma once
// What the service runs on, built once by Run and handed to whoever needs it:
// the one event loop of the HTTP server and the outbound clients, the pool for
// blocking work and the cancel requests of abandoned statements.

#include <memory>

#include "postgres/driver/cancel_request.hpp"

namespace dbpg::core {
class BlockingPool;
}  // namespace dbpg::core

namespace boost::asio {
class io_context;
}

namespace dbpg::cmd {

struct Runtime {
  boost::asio::io_context& io;  // run by Run's threads, one per available CPU
  std::shared_ptr<core::BlockingPool> blocking;
  std::shared_ptr<postgres::driver::CancelRequests> cancels;
};

}  // namespace dbpg::cmd

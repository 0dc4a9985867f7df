#pragma once
// What the service runs on, built once by Run and handed to whoever needs it:
// the one event loop of the HTTP server and the outbound clients, the pool for
// blocking work, the threads of PostgreSQL connections' blocking steps (host
// lookups, logins, cancel requests of abandoned statements) and the kept
// PostgreSQL connections.

#include <memory>
#include <vector>

#include "postgres/driver/link/connect_workers.hpp"

namespace dbpg::core {
class BlockingPool;
}  // namespace dbpg::core

namespace boost::asio {
class io_context;
}

namespace dbpg::postgres::driver::pooling {
class ConnectionCache;
}

namespace dbpg::cmd {

struct Runtime {
  boost::asio::io_context& io;  // the service's own tasks; run by one thread
  std::shared_ptr<core::BlockingPool> blocking;
  postgres::driver::link::ConnectWorkers connect_workers;
  std::shared_ptr<postgres::driver::pooling::ConnectionCache>
      connections;  // its idle ones close when the loop has stopped
  // One loop per available CPU (io first), each run by a thread of its own:
  // the HTTP connections are spread over them.
  std::vector<boost::asio::io_context*> loops;
};

}  // namespace dbpg::cmd

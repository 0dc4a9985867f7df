#pragma once
// What a connection is opened with: libpq keywords (so every byte of a login,
// password or database name reaches the server as typed, and no field can add
// options of its own), plus the DSN that error texts quote with the password
// masked, the threads its blocking steps run on and the settings each of its
// statements carries.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "postgres/driver/link/connect_workers.hpp"
#include "postgres/driver/link/session_setup.hpp"

namespace dbpg::postgres::driver::link {

class AddressPolicy;

struct ConnectParams {
  using Keywords = std::vector<std::pair<std::string, std::string>>;
  std::string dsn;                              // GetDSN of the fields; checked before connecting
  Keywords keywords;                            // host, port, user, password, dbname and fixed options
  ConnectWorkers workers;                       // lookups, logins, and cancels for statements whose caller has gone
  std::shared_ptr<const AddressPolicy> denied;  // addresses no connection goes to; null: none
  SessionOptions session;                       // what every statement's settings hold beside the output settings
};

}  // namespace dbpg::postgres::driver::link

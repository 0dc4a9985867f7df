#pragma once
// What a connection is opened with: the connection fields as libpq keywords
// (so every byte of a login, password or database name reaches the server as
// typed, and no field can add options of its own), plus the DSN that error
// texts quote with the password masked.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "postgres/fields.hpp"

namespace dbpg::postgres {

class CancelRequests;

struct ConnectParams {
  using Keywords = std::vector<std::pair<std::string, std::string>>;
  std::string dsn;                          // GetDSN of the fields; checked before connecting
  Keywords keywords;                        // host, port, user, password, dbname and fixed options
  std::shared_ptr<CancelRequests> cancels;  // for statements whose caller has gone
};

ConnectParams ConnectParamsOf(const plugin_service::Fields& fields);

}  // namespace dbpg::postgres

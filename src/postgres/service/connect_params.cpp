#include "postgres/service/connect_params.hpp"

#include "postgres/service/dsn.hpp"

namespace dbpg::postgres::service {

driver::ConnectParams ConnectParamsOf(const postgres::service::Fields& fields) {
  auto field = [&](std::string_view name) {
    return std::string(postgres::service::TrimSpace(postgres::service::FieldValueOf(fields, name)));
  };
  return driver::ConnectParams{postgres::service::GetDSN(fields),
                               {
                                   {"host", field("host")},
                                   {"port", field("port")},
                                   {"user", field("login")},
                                   {"password", field("password")},
                                   {"dbname", field("database")},
                                   {"client_encoding", "UTF8"},
                                   // A database host that vanishes ends a stream with an error instead of a hang.
                                   {"keepalives", "1"},
                                   {"keepalives_idle", "30"},
                                   {"keepalives_interval", "10"},
                                   {"keepalives_count", "3"},
                               }};
}

}  // namespace dbpg::postgres::service

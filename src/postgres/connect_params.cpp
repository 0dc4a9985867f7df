/*
 * Derives from one set of connection fields both the DSN text and the libpq keyword list, so the
 * two describe the same target.
 */
#include "postgres/connect_params.hpp"

#include "postgres/dsn.hpp"

namespace dbpg::postgres {

ConnectParams ConnectParamsOf(const plugin_service::Fields& fields) {
  auto field = [&](std::string_view name) {
    return std::string(plugin_service::TrimSpace(plugin_service::FieldValueOf(fields, name)));
  };
  // With these keepalive values an idle peer that stops answering is given up after about 30 + 3 *
  // 10 = 60 seconds. The cancels member stays null here.
  return ConnectParams{plugin_service::GetDSN(fields),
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

}  // namespace dbpg::postgres

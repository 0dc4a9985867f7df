#include "postgres/service/connect_params.hpp"

#include "postgres/service/dsn.hpp"

namespace dbpg::postgres::service {

core::Result<driver::ConnectParams> ConnectParamsOf(const Fields& fields, const SslSettings& ssl) {
  auto mode = SslModeOf(fields);
  if (!mode) return core::Fail(mode.error());
  auto dsn = GetDSN(fields);
  if (!dsn) return core::Fail(dsn.error());
  auto field = [&](std::string_view name) { return std::string(TrimSpace(FieldValueOf(fields, name))); };
  driver::ConnectParams params{std::move(*dsn),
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
  // Part of the keywords, so kept connections are told apart by mode and CA file too.
  for (auto& keyword : SslKeywords(*mode, ssl)) params.keywords.push_back(std::move(keyword));
  return params;
}

}  // namespace dbpg::postgres::service

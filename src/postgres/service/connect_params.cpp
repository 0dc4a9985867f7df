#include "postgres/service/connect_params.hpp"

#include "config/constants.hpp"
#include "postgres/service/connect_fields_check.hpp"
#include "postgres/service/dsn.hpp"

namespace dbpg::postgres::service {

namespace {

// Keywords libpq would otherwise take from the process: its PG* variables and
// ~/.pgpass. libpq skips an empty value, so "no service" and "no options"
// cannot be pinned here: the process clears its PG* variables at start
// (driver::ClearClientEnvironment).
driver::link::ConnectParams::Keywords PinnedKeywords() {
  return {
      {"passfile", std::string(kNoFile)},                       // never ~/.pgpass
      {"application_name", std::string(config::kServiceName)},  // what a DBA sees in pg_stat_activity
      {"gssencmode", "disable"},                                // GSS encryption never stands in for TLS
      {"target_session_attrs", "any"},
      {"channel_binding", "prefer"},
      {"krbsrvname", "postgres"},
      {"connect_timeout", "0"},  // the service's own bound applies
      {"tcp_user_timeout", "0"},
  };
}

}  // namespace

core::Result<driver::link::ConnectParams> ConnectParamsOf(const Fields& fields, const ConnectSettings& settings) {
  if (auto checked = CheckConnectFields(fields, settings.allow_unix_sockets); !checked) {
    return core::Fail(checked.error());
  }
  auto mode = SslModeOf(fields);
  if (!mode) return core::Fail(mode.error());
  auto dsn = GetDSN(fields);
  if (!dsn) return core::Fail(dsn.error());
  auto field = [&](std::string_view name) { return std::string(TrimSpace(FieldValueOf(fields, name))); };
  driver::link::ConnectParams params{std::move(*dsn),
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
  for (auto& keyword : PinnedKeywords()) params.keywords.push_back(std::move(keyword));
  // Part of the keywords, so kept connections are told apart by mode and CA file too.
  for (auto& keyword : SslKeywords(*mode, settings.ssl)) params.keywords.push_back(std::move(keyword));
  params.denied = settings.denied;
  params.session = settings.session;
  return params;
}

}  // namespace dbpg::postgres::service

#pragma once
// The `ssl` connection field: which TLS mode a request asks libpq for, and the
// TLS keywords that go with it.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "postgres/driver/link/connect_params.hpp"
#include "postgres/service/fields.hpp"

namespace dbpg::postgres::service {

// The CA bundle of the ca-certificates package.
inline constexpr std::string_view kSystemRootCert = "/etc/ssl/certs/ca-certificates.crt";

// A path that can never exist (it lies below a device, not a folder): libpq
// then uses no file at all instead of its default under the home folder.
inline constexpr std::string_view kNoFile = "/dev/null/none";

// The TLS settings of the service, the same for every request.
struct SslSettings {
  std::string root_cert = std::string(kSystemRootCert);  // CA file of verify-ca and verify-full
};

// The values the `ssl` field accepts besides the empty one, as a validation
// error names them.
inline constexpr std::string_view kSslFieldValues = "disabled disable allow prefer require verify-ca verify-full";

// The libpq mode the `ssl` field names, lower case; empty for the form's
// default ("disabled" or nothing), which keeps libpq's own default. Any other
// value fails with a validation error on the field.
core::Result<std::string> SslModeOf(const Fields& connect_fields);

// Every TLS keyword a connection of `mode` relies on, so that neither the
// process environment (PGSSLMODE, PGSSLROOTCERT …) nor files under
// ~/.postgresql/ change what a request gets.
driver::link::ConnectParams::Keywords SslKeywords(std::string_view mode, const SslSettings& settings);

}  // namespace dbpg::postgres::service

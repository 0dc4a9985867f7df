#pragma once
// The connection fields as the driver's connect parameters.

#include <memory>

#include "core/error.hpp"
#include "postgres/driver/link/address_policy.hpp"
#include "postgres/driver/link/connect_params.hpp"
#include "postgres/driver/link/session_setup.hpp"
#include "postgres/service/fields.hpp"
#include "postgres/service/ssl_mode.hpp"

namespace dbpg::postgres::service {

// What the operator sets for the connections of every request.
struct ConnectSettings {
  SslSettings ssl;
  bool allow_unix_sockets = false;                            // a host may name a local socket
  std::shared_ptr<const driver::link::AddressPolicy> denied;  // addresses no connection goes to; null: none
  driver::link::SessionOptions session;                       // read-only statements
};

// Fails with a validation error when a required field is missing or blank,
// a host names a socket that the settings do not allow, or the `ssl` field
// names no mode (see SslModeOf).
core::Result<driver::link::ConnectParams> ConnectParamsOf(const Fields& fields, const ConnectSettings& settings);

}  // namespace dbpg::postgres::service

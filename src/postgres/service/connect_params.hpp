#pragma once
// The connection fields as the driver's connect parameters.

#include "core/error.hpp"
#include "postgres/driver/connect_params.hpp"
#include "postgres/service/fields.hpp"
#include "postgres/service/ssl_mode.hpp"

namespace dbpg::postgres::service {

// Fails when the `ssl` field names no mode (see SslModeOf).
core::Result<driver::ConnectParams> ConnectParamsOf(const Fields& fields, const SslSettings& ssl);

}  // namespace dbpg::postgres::service

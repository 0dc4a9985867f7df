#pragma once
// The connection fields as the driver's connect parameters.

#include "postgres/driver/connect_params.hpp"
#include "postgres/service/fields.hpp"

namespace dbpg::postgres::service {

driver::ConnectParams ConnectParamsOf(const postgres::service::Fields& fields);

}  // namespace dbpg::postgres::service

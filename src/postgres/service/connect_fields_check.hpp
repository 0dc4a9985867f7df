#pragma once
// What a request's connection fields must hold before anything connects:
// every field the form declares "required" is there and not blank (libpq
// would fill a missing one from the process's environment or files), and
// every host names a network host, not a local socket, unless the operator
// allows sockets.

#include "core/error.hpp"
#include "postgres/service/fields.hpp"

namespace dbpg::postgres::service {

// Fails with a validation error naming each field that breaks a rule
// ("connect_fields.<name>": "required", or "network_host" for a host, or an
// entry of a host list, that is a socket path or empty).
core::Result<void> CheckConnectFields(const Fields& connect_fields, bool allow_unix_sockets);

}  // namespace dbpg::postgres::service

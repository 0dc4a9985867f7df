#pragma once
// One answer for every failure that met a connection rather than a
// statement, whichever of a request's connections met it.

#include <optional>

#include "core/error.hpp"

namespace dbpg::postgres::service {

// 503 when the fields' connection limit kept the request waiting past its
// bound; 400 "connect failed" with the driver's message when a connection
// could not be made, its login was refused, or it was lost. nullopt for a
// statement's own failure and for an error that already has its answer.
std::optional<core::Error> ConnectionAnswer(const core::Error& err);

}  // namespace dbpg::postgres::service

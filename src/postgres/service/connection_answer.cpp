#include "postgres/service/connection_answer.hpp"

#include "postgres/driver/link/server_error.hpp"
#include "postgres/driver/pooling/admission.hpp"
#include "wire/server_errors/service_error.hpp"

namespace dbpg::postgres::service {

std::optional<core::Error> ConnectionAnswer(const core::Error& err) {
  namespace se = wire::server_errors;
  if (!err || se::AsServiceError(err) != nullptr) return std::nullopt;
  if (const auto* limit = err.As<driver::pooling::ConnectionLimitReached>()) {
    return se::MakeError({"service unavailable", "Service unavailable", limit->Text(), 503, {}, std::nullopt});
  }
  if (!driver::link::ConnectionLevel(driver::link::Classify(err))) return std::nullopt;
  return se::MakeError(se::BadRequest("connect failed", err.Innermost()));
}

}  // namespace dbpg::postgres::service

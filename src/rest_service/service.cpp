/*
 * Holds the parts of the request service that do not depend on the record type. The header's
 * templates walk a record and call ToServiceError with the validation outcome, or SetParam for
 * each path parameter that is not empty. ResponseError is the way out for failures: it logs the
 * error, then answers with the service error's own status or with a fixed 500.
 */
#include "rest_service/service.hpp"

#include <algorithm>

#include "core/span.hpp"
#include "observability/system_logger.hpp"
#include "rest_service/response_error.hpp"

namespace dbpg::rest_service {

std::shared_ptr<Service> NewRestService() { return std::make_shared<Service>(); }

std::string NamespaceKey(std::string_view ns) {
  std::string out;
  out.reserve(ns.size());
  for (char c : ns) {
    // The opening bracket turns into the dot and the closing one is dropped, so "a[0][1]" becomes
    // "a.0.1". The result is never longer than ns, so the reserve is enough.
    if (c == '[') {
      out.push_back('.');
    } else if (c != ']') {
      out.push_back(c);
    }
  }
  return out;
}

core::Result<void> Service::ToServiceError(const ValidationOutcome& outcome) {
  // An error that is not about a field takes precedence; field failures collected in the same run
  // are then left out of the answer.
  if (outcome.other) {
    return core::Fail(
        wire::server_errors::MakeError(wire::server_errors::BadRequest("validation error", outcome.other)));
  }
  if (outcome.fields.empty()) return {};
  wire::server_errors::ValidationErrors details;
  for (const auto& f : outcome.fields) {
    std::string key = NamespaceKey(f.Namespace);
    // Entries are keyed by path, so if two failures share a path the later one replaces the
    // earlier.
    details.insert_or_assign(key, wire::server_errors::ValidationErrorField{key, f.Tag, f.Param});
  }
  return core::Fail(
      wire::server_errors::MakeError(wire::server_errors::ValidationError("validation error", std::move(details))));
}

core::Error Service::BodyReadError(const core::Error& err) {
  wire::server_errors::ServiceError se = err.Is(http::ErrBodyTooLarge())
                                             ? wire::server_errors::ServiceError{"request entity too large",
                                                                                 "Request entity too large",
                                                                                 "request body too large",
                                                                                 413,
                                                                                 err,
                                                                                 std::nullopt}
                                             : wire::server_errors::BadRequest("request body could not be read", err);
  return wire::server_errors::MakeError(std::move(se)).Wrap("rest_service service Bind ReadBody failed");
}

void Service::ResponseError(http::Exchange& ex, const core::Error& err) const {
  // The full text is logged for service errors and others alike; for the others the fallback body
  // shows public fields at most, so the log is where the cause can be read.
  observability::Logger().ErrorfWithCtx(ex.Ctx(), "rest-service ResponseError: {}", err.What());
  if (const auto* se = wire::server_errors::AsServiceError(err)) {
    RenderBody(ex, se->HttpCode, ResponseErrorBody(*se, core::TraceIdHex(ex.Ctx())));
  } else {
    RenderBody(ex, 500, FallbackErrorBody(err));
  }
  ex.Abort();
}

namespace detail {

core::Result<void> SetParam(std::string_view, std::string_view value, std::string& out) {
  out.assign(value);
  return {};
}

core::Result<void> SetParam(std::string_view name, std::string_view value, std::int64_t& out) {
  // For "12a" the 12 is already stored in out when the end check fails, so a record must not be
  // used after an error. A number out of range leaves out unchanged.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (ec != std::errc() || end != value.data() + value.size()) {
    return core::Fail("path parameter " + std::string(name) + ": \"" + std::string(value) + "\" is not an integer");
  }
  return {};
}

}  // namespace detail

}  // namespace dbpg::rest_service

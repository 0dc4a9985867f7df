#pragma once
// ServiceError: a failure meant for the client, with its own status and texts.
// It ends an error chain: its source error is kept but not unwrapped through.

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/error.hpp"
#include "wire/types/json_fields.hpp"

namespace dbpg::wire::server_errors {

using ServiceErrorType = std::string;

// The codes the module uses.
inline constexpr const char* kBadRequest = "bad request";
inline constexpr const char* kValidation = "validation error";
inline constexpr const char* kInternal = "internal server error";
inline constexpr const char* kBadGateway = "bad gateway";

struct ValidationErrorField {
  std::string Namespace;  // not written
  std::string Key;        // "key"
  std::string Condition;  // "condition"
  friend bool operator==(const ValidationErrorField&, const ValidationErrorField&) = default;
};

constexpr auto JsonFields(std::type_identity<ValidationErrorField>) {
  return std::tuple{types::Field("key", &ValidationErrorField::Key),
                    types::Field("condition", &ValidationErrorField::Condition)};
}

using ValidationErrors = std::map<std::string, ValidationErrorField>;

struct ServiceError {
  ServiceErrorType Type;  // written as "code"
  std::string Title;
  std::string Message;
  int HttpCode = 0;
  core::Error SourceError;
  std::optional<ValidationErrors> Errors;

  // "[type] - title: message" or "[type] - title: message, error: source".
  [[nodiscard]] std::string Text() const {
    std::string out = "[" + Type + "] - " + Title + ": " + Message;
    if (SourceError) out += ", error: " + SourceError.What();
    return out;
  }
};

inline core::Error MakeError(ServiceError e) { return core::Error::Of(std::move(e)); }

// The first ServiceError in the chain of err, or nullptr.
inline const ServiceError* AsServiceError(const core::Error& err) { return err.As<ServiceError>(); }

inline ServiceError BadRequest(std::string message, core::Error source = {}) {
  return {kBadRequest, "Bad request", std::move(message), 400, std::move(source), std::nullopt};
}

inline ServiceError ValidationError(std::string message, std::optional<ValidationErrors> errors,
                                    core::Error source = {}) {
  return {kValidation, "Validation request error", std::move(message), 400, std::move(source), std::move(errors)};
}

inline ServiceError InternalServerError(std::string message, core::Error source = {}) {
  return {kInternal, "Internal server error", std::move(message), 500, std::move(source), std::nullopt};
}

inline ServiceError BadGateway(std::string message, core::Error source = {}) {
  return {kBadGateway, "Bad gateway", std::move(message), 502, std::move(source), std::nullopt};
}

}  // namespace dbpg::wire::server_errors

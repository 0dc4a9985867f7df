#pragma once
// ServiceError: a failure meant for the client, with its own status and texts.
// It ends an error chain: its source error is kept but not unwrapped through.

#include <map>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace dbpg::server_errors {

struct ValidationErrorField {
  std::string Namespace;  // not written
  std::string Key;        // "key"
  std::string Condition;  // "condition"
};

struct ServiceError {
  std::string Type;  // written as "code"
  std::string Title;
  std::string Message;
  int HttpCode = 0;
  core::Error SourceError;
  std::optional<std::map<std::string, ValidationErrorField>> Errors;

  // "[type] - title: message" or "[type] - title: message, error: source".
  [[nodiscard]] std::string Text() const {
    std::string out = "[" + Type + "] - " + Title + ": " + Message;
    if (SourceError) out += ", error: " + SourceError.What();
    return out;
  }
};

inline core::Error MakeError(ServiceError e) { return core::Error::Of(std::move(e)); }

// The codes the module uses.
inline constexpr const char* kBadRequest = "bad request";
inline constexpr const char* kValidation = "validation error";
inline constexpr const char* kInternal = "internal server error";
inline constexpr const char* kBadGateway = "bad gateway";

inline ServiceError BadRequest(std::string message, core::Error source = {}) {
  return {kBadRequest, "Bad request", std::move(message), 400, std::move(source), std::nullopt};
}

}  // namespace dbpg::server_errors

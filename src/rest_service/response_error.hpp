#pragma once
// Bodies of error responses and the JSON rendering that every handler uses.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/exchange.hpp"
#include "wire/server_errors/service_error.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::rest_service {

// {code, httpCode, title, message, error?, errors?, traceID}: "error" only when
// the source error has text, "errors" only when details are present.
core::Result<std::string> ResponseErrorBody(const wire::server_errors::ServiceError& se, std::string_view trace_id);

// The fixed 500 body; SourceError shows the public fields of an error that
// carries them and reaches here unwrapped, {} otherwise.
core::Result<std::string> FallbackErrorBody(const core::Error& err);

// Answers with status and the encoded body (content type JSON). When encoding
// failed the status stays, the body stays empty and the error is recorded on
// the request.
void RenderBody(http::Exchange& ex, int status, const core::Result<std::string>& body);

template <class T>
void RenderJSON(http::Exchange& ex, int status, const T& value) {
  RenderBody(ex, status, wire::types::Encode(value));
}

}  // namespace dbpg::rest_service

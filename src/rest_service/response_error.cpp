/*
 * Builds the JSON bodies of error answers and puts encoded bodies on the exchange. One function
 * encodes a service error, the other assembles a fixed text for errors of other kinds. Both return
 * an encoding failure as a Result, which RenderBody accepts directly, so callers can nest the
 * calls.
 */
#include "rest_service/response_error.hpp"

#include "wire/server_errors/public_fields_error.hpp"

namespace dbpg::rest_service {

core::Result<std::string> ResponseErrorBody(const wire::server_errors::ServiceError& se, std::string_view trace_id) {
  std::string out;
  wire::types::JsonWriter w(out);
  w.BeginObject();
  w.Key("code");
  w.String(se.Type);
  w.Key("httpCode");
  w.Int(se.HttpCode);
  w.Key("title");
  w.String(se.Title);
  w.Key("message");
  w.String(se.Message);
  if (se.SourceError) {
    if (std::string text = se.SourceError.What(); !text.empty()) {
      w.Key("error");
      w.String(text);
    }
  }
  if (se.Errors) {
    w.Key("errors");
    wire::types::WriteJson(w, *se.Errors);
  }
  w.Key("traceID");
  w.String(trace_id);
  w.EndObject();
  if (w.Failed()) return core::Fail(w.Error());
  return out;
}

core::Result<std::string> FallbackErrorBody(const core::Error& err) {
  // The text breaks off right after the SourceError key, so exactly one JSON value, the public
  // fields or {}, must follow before the tail closes the object.
  std::string out =
      R"({"code":"internal server error","Title":"Internal server error","Message":"unhandled server error",)"
      R"("HttpCode":500,"SourceError":)";
  const auto* fields = err.Unwrap() ? nullptr : err.As<wire::server_errors::PublicFieldsPayload>();
  if (fields != nullptr && fields->value) {
    wire::types::JsonWriter w(out);
    fields->value->WriteFields(w);
    if (w.Failed()) return core::Fail(w.Error());
  } else {
    out += "{}";
  }
  out += R"(,"Errors":null})";
  return out;
}

void RenderBody(http::Exchange& ex, int status, const core::Result<std::string>& body) {
  if (body) {
    ex.JSON(status, *body);
    return;
  }
  // This function calls Abort only on this failure path; after a body that did encode, stopping
  // the later handlers is up to the caller, as ResponseError does.
  ex.SetStatus(status);
  ex.SetHeader("Content-Type", "application/json; charset=utf-8");
  ex.Errors().push_back(body.error());
  ex.Abort();
}

}  // namespace dbpg::rest_service

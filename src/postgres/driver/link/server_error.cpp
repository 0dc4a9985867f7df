/*
 * Turns what libpq reports into the driver's errors and sorts them by what they say about the
 * connection. A failed statement comes with a result, whose separate fields ErrorFromResult copies
 * into a ServerError. A failed login leaves only text on the connection, so ConnectError reads the
 * SQLSTATE out of that text and classes the failure on the spot. Both kinds meet again in
 * Classify, which callers can ask about an error from either path.
 */
#include "postgres/driver/link/server_error.hpp"

#include <array>
#include <charconv>
#include <regex>

#include "wire/server_errors/public_fields_error.hpp"

namespace dbpg::postgres::driver::link {

namespace {

// libpq gives null for a field the server did not send; here that becomes an empty string.
std::string Field(const PGresult* result, int code) {
  const char* v = PQresultErrorField(result, code);
  return v == nullptr ? std::string() : std::string(v);
}

std::int64_t Number(const std::string& text) {
  // Stays 0 when from_chars finds no digits or a number out of range, so an absent position reads
  // as 0, while "17" gives 17.
  std::int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string TrimNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

core::Error MakeServerError(ServerError e) { return wire::server_errors::MakeRecordFieldsError(std::move(e)); }

const ServerError* AsServerError(const core::Error& err) {
  return wire::server_errors::AsRecordFieldsError<ServerError>(err);
}

core::Error ErrorFromResult(const PGresult* result) {
  if (result == nullptr) return core::Error::New("no result from the server");
  std::string code = Field(result, PG_DIAG_SQLSTATE);
  if (code.empty()) {
    // Errors that libpq raises itself (connection lost and the like) carry no SQLSTATE.
    std::string message = TrimNewlines(PQresultErrorMessage(result));
    return core::Error::New(message.empty() ? "statement failed" : message);
  }
  ServerError e;
  e.Severity = Field(result, PG_DIAG_SEVERITY);
  e.Code = std::move(code);
  e.Message = Field(result, PG_DIAG_MESSAGE_PRIMARY);
  e.Detail = Field(result, PG_DIAG_MESSAGE_DETAIL);
  e.Hint = Field(result, PG_DIAG_MESSAGE_HINT);
  e.Position = Number(Field(result, PG_DIAG_STATEMENT_POSITION));
  e.Where = Field(result, PG_DIAG_CONTEXT);
  e.SchemaName = Field(result, PG_DIAG_SCHEMA_NAME);
  e.TableName = Field(result, PG_DIAG_TABLE_NAME);
  e.ColumnName = Field(result, PG_DIAG_COLUMN_NAME);
  e.DataTypeName = Field(result, PG_DIAG_DATATYPE_NAME);
  e.ConstraintName = Field(result, PG_DIAG_CONSTRAINT_NAME);
  return MakeServerError(std::move(e));
}

std::string ConnectionMessage(const PGconn* conn) {
  if (conn == nullptr) return "out of memory";
  return TrimNewlines(PQerrorMessage(conn));
}

Failure ClassifyCode(std::string_view sqlstate) {
  // 42501 counts as a refused login here, because during set-up it is the right to connect that is
  // missing; Classify decides otherwise for a statement.
  if (sqlstate.starts_with("28") || sqlstate == "42501") return Failure::kAuthentication;
  if (sqlstate == "3D000") return Failure::kNoDatabase;
  if (sqlstate == "53300") return Failure::kTooManyConnections;
  // Connection exceptions, and the server ending or not yet taking sessions.
  if (sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03") {
    return Failure::kUnavailable;
  }
  return Failure::kQuery;
}

Failure Classify(const core::Error& err) {
  // The kind was settled when the ConnectionFailure was made, so it is taken as it stands, ahead
  // of a server error in the chain.
  if (const auto* failure = err.As<ConnectionFailure>()) return failure->kind;
  if (const auto* server = AsServerError(err)) {
    // Privileges refused to a statement are the statement's failure.
    return server->Code == "42501" ? Failure::kQuery : ClassifyCode(server->Code);
  }
  return Failure::kQuery;
}

namespace {

// Lines that only the verbose form has.
bool VerboseOnlyLine(std::string_view line) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {
      "LOCATION:  ", "SCHEMA NAME:  ", "TABLE NAME:  ", "COLUMN NAME:  ", "DATATYPE NAME:  ", "CONSTRAINT NAME:  "};
  for (auto prefix : kPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// Works line by line: 'FATAL:  28P01: no entry' followed by a 'LOCATION:  ' line becomes 'FATAL:
// no entry', with `code` set to 28P01. `code` is written only on a match, so the caller must pass
// it in empty.
std::string DefaultFormOfVerbose(std::string_view verbose, std::string& code) {
  // "SEVERITY:  XXXXX: message": the severity may be translated, the code never is.
  static const std::regex kCode(R"(([^\s:]+):  ([0-9A-Z]{5}): )");
  std::string kept;
  while (!verbose.empty()) {
    const auto end = verbose.find('\n');
    const std::string_view line = verbose.substr(0, end);
    // The last line may lack a newline: find then gives npos, substr above took all that was left,
    // and the empty view ends the loop.
    verbose = end == std::string_view::npos ? std::string_view() : verbose.substr(end + 1);
    if (VerboseOnlyLine(line)) continue;
    const std::string text(line);
    for (std::sregex_iterator it(text.begin(), text.end(), kCode), last; it != last; ++it) code = (*it)[2].str();
    kept += std::regex_replace(text, kCode, "$1:  ");
    kept += '\n';
  }
  return TrimNewlines(std::move(kept));
}

core::Error ConnectError(const PGconn* conn) {
  if (conn == nullptr) return core::Error::New("out of memory");
  std::string code;
  std::string message = DefaultFormOfVerbose(PQerrorMessage(conn), code);
  // Without a SQLSTATE the failure did not come as a server error, as when the host cannot be
  // reached.
  Failure kind = code.empty() ? Failure::kUnavailable : ClassifyCode(code);
  // Whatever else refuses a login (an unknown code) makes the connection fail.
  if (kind == Failure::kQuery) kind = Failure::kUnavailable;
  return core::Error::Of(ConnectionFailure{kind, std::move(code), std::move(message)});
}

}  // namespace dbpg::postgres::driver::link

/*
 * Turns the `ssl` field of a request into a libpq mode, and that mode into a complete set of TLS
 * keywords. SslModeOf cleans and checks the text and returns an empty string for the default;
 * SslKeywords accepts that empty string and puts kDefaultMode in its place, so both must agree on
 * what empty means.
 */
#include "postgres/service/ssl_mode.hpp"

#include <algorithm>
#include <array>

#include "wire/server_errors/service_error.hpp"

namespace dbpg::postgres::service {

namespace {

// Entries must be lower case, since the field is lowered before the search, and must stay in step
// with kSslFieldValues, which the error shows.
constexpr std::array<std::string_view, 6> kModes = {"disable", "allow",     "prefer",
                                                    "require", "verify-ca", "verify-full"};

// Today's behaviour: TLS first, a plain connection when the server refuses it.
constexpr std::string_view kDefaultMode = "prefer";

// Changes only A to Z, so the result does not depend on the locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return out;
}

// The index counts from zero: a bad third field is reported as "connect_fields.2.value".
core::Error InvalidField(std::size_t index) {
  namespace se = wire::server_errors;
  const std::string ns = "connect_fields." + std::to_string(index) + ".value";
  se::ValidationErrors errors;
  errors.emplace(ns, se::ValidationErrorField{ns, "oneof", std::string(kSslFieldValues)});
  return se::MakeError(se::ValidationError("validation error", std::move(errors)));
}

}  // namespace

core::Result<std::string> SslModeOf(const Fields& connect_fields) {
  auto field =
      std::find_if(connect_fields.begin(), connect_fields.end(), [](const auto& f) { return f.Name == "ssl"; });
  if (field == connect_fields.end()) return std::string();
  std::string value = Lower(TrimSpace(field->Value));
  // "disabled" means the default and so ends as "prefer"; only "disable" reaches libpq as a mode
  // of its own.
  if (value.empty() || value == "disabled") return std::string();
  if (std::find(kModes.begin(), kModes.end(), value) == kModes.end()) {
    return core::Fail(InvalidField(static_cast<std::size_t>(field - connect_fields.begin())));
  }
  return value;
}

driver::link::ConnectParams::Keywords SslKeywords(std::string_view mode, const SslSettings& settings) {
  // True for verify-ca and verify-full, the two modes that need a CA file.
  const bool verify = mode.starts_with("verify-");
  // Without a CA file "require" checks nothing; with one libpq would verify
  // the chain as for verify-ca.
  const std::string root_cert = verify && !settings.root_cert.empty() ? settings.root_cert
                                : verify                              ? std::string(kSystemRootCert)
                                                                      : std::string(kNoFile);
  return {
      {"sslmode", std::string(mode.empty() ? kDefaultMode : mode)},
      {"sslrootcert", root_cert},
      {"sslcert", std::string(kNoFile)},
      {"sslkey", std::string(kNoFile)},
      {"sslcrl", std::string(kNoFile)},
      {"sslcrldir", std::string(kNoFile)},
      {"sslsni", "1"},
      {"ssl_min_protocol_version", "TLSv1.2"},
  };
}

}  // namespace dbpg::postgres::service

#include "postgres/service/dsn.hpp"

#include <fmt/format.h>

#include "postgres/service/ssl_mode.hpp"

namespace dbpg::postgres::service {

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string HostPart(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

core::Result<std::string> GetDSN(const Fields& connect_fields) {
  auto mode = SslModeOf(connect_fields);
  if (!mode) return core::Fail(mode.error());
  auto escaped = [&](std::string_view name) { return QueryEscape(TrimSpace(FieldValueOf(connect_fields, name))); };
  auto host = TrimSpace(FieldValueOf(connect_fields, "host"));
  auto port = TrimSpace(FieldValueOf(connect_fields, "port"));
  std::string dsn = fmt::format("postgres://{}:{}@{}/{}?client_encoding=UTF8", escaped("login"), escaped("password"),
                                HostPart(host, port), escaped("database"));
  // The components that connect with the URL use the same mode.
  if (!mode->empty()) dsn += "&sslmode=" + *mode;
  return dsn;
}

}  // namespace dbpg::postgres::service

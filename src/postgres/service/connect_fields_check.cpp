#include "postgres/service/connect_fields_check.hpp"

#include <array>
#include <string>
#include <string_view>

#include "wire/server_errors/service_error.hpp"

namespace dbpg::postgres::service {

namespace {

constexpr std::array<std::string_view, 5> kRequired = {"host", "port", "database", "login", "password"};

// libpq reads a host that starts with "/" or "@" as a Unix socket, and an
// empty one (also an empty entry of a list) as its default socket.
bool SocketHost(std::string_view host) {
  for (std::size_t start = 0;;) {
    const auto end = host.find(',', start);
    const auto entry =
        TrimSpace(host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (entry.empty() || entry.front() == '/' || entry.front() == '@') return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

}  // namespace

core::Result<void> CheckConnectFields(const Fields& connect_fields, bool allow_unix_sockets) {
  namespace se = wire::server_errors;
  se::ValidationErrors errors;
  auto fail = [&](std::string_view name, const char* rule) {
    const std::string ns = "connect_fields." + std::string(name);
    errors.insert_or_assign(ns, se::ValidationErrorField{ns, rule, ""});
  };
  for (auto name : kRequired) {
    if (TrimSpace(FieldValueOf(connect_fields, name)).empty()) fail(name, "required");
  }
  const auto host = TrimSpace(FieldValueOf(connect_fields, "host"));
  if (!host.empty() && !allow_unix_sockets && SocketHost(host)) fail("host", "network_host");
  if (errors.empty()) return {};
  return core::Fail(se::MakeError(se::ValidationError("validation error", std::move(errors))));
}

}  // namespace dbpg::postgres::service

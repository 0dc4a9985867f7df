/*
 * Reads release rows out of a JSON object keyed by module. A version lookup parses the whole table
 * first, row by row and member by member, so one malformed row fails the lookup of every key.
 * Errors travel up as core::Result values, and the first one found ends the parse.
 */
#include "cmd/connectors.hpp"

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "cmd/connectors_json.hpp"

namespace json = boost::json;

namespace dbpg::cmd {

namespace {

// A missing or null member reads as an empty string; any other non-string value is an error.
// row_key serves only the message.
core::Result<std::string> Member(const json::object& row, std::string_view row_key, std::string_view name) {
  auto it = row.find(name);
  if (it == row.end() || it->value().is_null()) return std::string();
  if (!it->value().is_string()) {
    return core::Fail(fmt::format("connector \"{}\": member \"{}\" is not a string", row_key, name));
  }
  return std::string(it->value().get_string());
}

core::Result<Connector> ParseRow(std::string_view key, const json::value& v) {
  // A null row is accepted and leaves both fields empty, just as an object without those members
  // would.
  if (v.is_null()) return Connector{};
  if (!v.is_object()) return core::Fail(fmt::format("connector \"{}\" is not an object", key));
  auto version = Member(v.get_object(), key, "version");
  if (!version) return core::Fail(version.error());
  auto port = Member(v.get_object(), key, "port");
  if (!port) return core::Fail(port.error());
  return Connector{std::move(*version), std::move(*port)};
}

}  // namespace

std::string_view EmbeddedConnectors() { return kConnectorsJson; }

core::Result<std::map<std::string, Connector>> ParseConnectors(std::string_view text) {
  boost::system::error_code ec;
  // With ec passed in, a syntax error is reported there instead of thrown, so ec is checked before
  // doc is used.
  json::value doc = json::parse(text, ec);
  if (ec) return core::Fail(ec.message());
  if (!doc.is_object()) return core::Fail("the connectors table is not an object");
  std::map<std::string, Connector> rows;
  for (const auto& [key, value] : doc.get_object()) {
    auto row = ParseRow(key, value);
    if (!row) return core::Fail(row.error());
    rows[std::string(key)] = std::move(*row);
  }
  return rows;
}

// A row that exists without a version succeeds with an empty string; only an absent key gives the
// "cannot find key" error.
core::Result<std::string> ConnectorVersion(std::string_view json_text, std::string_view key) {
  auto rows = ParseConnectors(json_text);
  if (!rows) return core::Fail(rows.error());
  auto it = rows->find(std::string(key));
  if (it == rows->end()) return core::Fail(fmt::format("cannot find key for plugin {} in CONNECTORS.json file", key));
  return it->second.version;
}

}  // namespace dbpg::cmd

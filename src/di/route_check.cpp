/*
 * Compares the routes the router has, those the API document describes and those the table
 * expects. The document is first reduced to a map from method and router-style path to whether the
 * operation takes a body. The table is then walked against both, and each match is removed from
 * the map, so what remains has no route. Differences are gathered into one error, so a single
 * failed start shows them together.
 */
#include "di/route_check.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>

namespace dbpg::di {

namespace {

using Key = std::pair<std::string, std::string>;  // method, path as the router writes it

// "/api/v1/archive/{id}/download" -> "/api/v1/archive/:id/download"
std::string RouterPath(std::string_view doc_path) {
  std::string out;
  for (char c : doc_path) {
    if (c == '{') {
      out += ':';
    } else if (c != '}') {
      out += c;
    }
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// An operation takes a body when one of its own parameters has "in" equal to "body"; a missing or
// malformed list counts as none.
bool HasBody(const boost::json::object& op) {
  const auto* params = op.if_contains("parameters");
  if (params == nullptr || !params->is_array()) return false;
  return std::ranges::any_of(params->get_array(), [](const boost::json::value& p) {
    const auto* in = p.is_object() ? p.get_object().if_contains("in") : nullptr;
    return in != nullptr && *in == "body";
  });
}

// The document's operations: whether each takes a body.
core::Result<std::map<Key, bool>> DocOperations(std::string_view doc) {
  boost::system::error_code ec;
  const auto parsed = boost::json::parse(doc, ec);
  // A parse error, a document that is not an object and a missing "paths" all leave this null, so
  // one test below covers them.
  const auto* paths = !ec && parsed.is_object() ? parsed.get_object().if_contains("paths") : nullptr;
  if (paths == nullptr || !paths->is_object()) return core::Fail("the API document has no paths");
  std::map<Key, bool> out;
  for (const auto& [path, item] : paths->get_object()) {
    if (!item.is_object()) continue;
    for (const auto& [method, op] : item.get_object()) {
      // Methods go in upper case and paths in the router's form, so that table entries can be
      // looked up by plain equality: "post" on "/a/{id}" becomes {"POST", "/a/:id"}.
      out[{Upper(method), RouterPath(path)}] = op.is_object() && HasBody(op.get_object());
    }
  }
  return out;
}

// Appends "<title>: a, b" when `names` is not empty.
void Report(std::string& out, const char* title, const std::vector<std::string>& names) {
  if (names.empty()) return;
  if (!out.empty()) out += "; ";
  out += title;
  out += ": ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i > 0 ? ", " : "") + names[i];
}

}  // namespace

core::Result<void> CheckRoutes(const http::Router& router, std::string_view doc,
                               std::span<const http_server::Route> table) {
  auto documented = DocOperations(doc);
  if (!documented) return core::Fail(documented.error());
  const std::vector<http::RouteInfo> routes = router.Routes();
  std::vector<std::string> unwired, undocumented, body_differs, unrouted;
  for (const auto& want : table) {
    const std::string name = std::string(want.method) + " " + std::string(want.path);
    // A route without a handler is still compared with the document below, so it can appear in
    // more than one list.
    if (std::ranges::none_of(routes, [&](const auto& r) { return r.method == want.method && r.path == want.path; })) {
      unwired.push_back(name);
    }
    // Not looked up, so if the document does describe such a route, its entry stays in the map and
    // is reported at the end.
    if (!want.documented) continue;
    auto op = documented->find({std::string(want.method), std::string(want.path)});
    if (op == documented->end()) {
      undocumented.push_back(name);
    } else {
      if (op->second != want.reads_body) body_differs.push_back(name);
      // Erased even when the body differs, so the route is not reported again as a path without a
      // route. The table must not repeat a documented route: the second row would find its entry
      // gone.
      documented->erase(op);
    }
  }
  // The map is ordered, so these names come out sorted by method, then path.
  for (const auto& [key, body] : *documented) unrouted.push_back(key.first + " " + key.second);
  std::string problems;
  Report(problems, "routes without a handler", unwired);
  Report(problems, "routes missing from the API document", undocumented);
  Report(problems, "routes whose request body the API document describes otherwise", body_differs);
  Report(problems, "API document paths without a route", unrouted);
  if (problems.empty()) return {};
  return core::Fail(problems);
}

}  // namespace dbpg::di

/*
 * Stores routes as a tree keyed by path segment and looks paths up by walking it with
 * backtracking. Segments cuts registered and requested paths the same way, so a trailing slash is
 * an empty last segment, and /a and /a/ are different routes. Add records the caller's route
 * number at the final node; Find returns that number with the captured parameters.
 */
#include "http/route_tree.hpp"

#include <stdexcept>

namespace dbpg::http {

namespace {

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

[[noreturn]] void Conflict(std::string_view path, std::string_view why) {
  throw std::logic_error("route " + std::string(path) + ": " + std::string(why));
}

}  // namespace

void RouteTree::Add(std::string_view path, std::size_t route) {
  if (path.empty() || path.front() != '/') Conflict(path, "must begin with '/'");
  auto segs = Segments(path);
  Node* node = &root_;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::string_view seg = segs[i];
    if (seg.starts_with(':')) {
      if (seg.size() == 1) Conflict(path, "parameter without a name");
      // A node has one parameter child, so the first name is binding: after /u/:id, adding
      // /u/:name/x throws.
      if (node->param && node->param_name != seg.substr(1)) Conflict(path, "conflicting parameter name");
      if (!node->param) node->param = std::make_unique<Node>();
      node->param_name = seg.substr(1);
      node = node->param.get();
    } else if (seg.starts_with('*')) {
      if (seg.size() == 1) Conflict(path, "catch-all without a name");
      if (i + 1 != segs.size()) Conflict(path, "catch-all must end the path");
      if (node->catch_all) Conflict(path, "duplicate catch-all");
      node->catch_all = route;
      node->catch_all_name = seg.substr(1);
      return;
    } else {
      auto& child = node->statics[std::string(seg)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  if (node->leaf) Conflict(path, "duplicate route");
  node->leaf = route;
}

std::optional<RouteMatch> RouteTree::Find(std::string_view path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  RouteMatch out;
  if (!Find(root_, Segments(path), 0, out)) return std::nullopt;
  return out;
}

// Matches segs from i on below node. On false, out.params is as it was on entry, so the caller can
// try its next alternative: with routes /a/x and /:id/y, the request /a/y fails under the static
// a, then matches with id = a.
bool RouteTree::Find(const Node& node, const std::vector<std::string_view>& segs, std::size_t i, RouteMatch& out) {
  if (i == segs.size()) {
    if (!node.leaf) return false;
    out.route = *node.leaf;
    return true;
  }
  std::string_view seg = segs[i];
  if (auto it = node.statics.find(seg); it != node.statics.end() && Find(*it->second, segs, i + 1, out)) return true;
  if (node.param && !seg.empty()) {
    out.params.emplace_back(node.param_name, std::string(seg));
    if (Find(*node.param, segs, i + 1, out)) return true;
    out.params.pop_back();
  }
  if (node.catch_all) {
    std::string rest;
    for (std::size_t j = i; j < segs.size(); ++j) rest.append("/").append(segs[j]);
    out.params.emplace_back(node.catch_all_name, std::move(rest));
    out.route = *node.catch_all;
    return true;
  }
  return false;
}

}  // namespace dbpg::http

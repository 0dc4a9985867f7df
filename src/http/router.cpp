/*
 * Registers routes and runs requests through their handler chains. Each method has its own
 * RouteTree, which maps a path to an index into one shared route list. Groups only join prefixes
 * and handler lists, then pass the result to Router::Handle. Serve looks for a route, then for the
 * same path with its trailing slash toggled, and otherwise runs the global chain alone with a 404.
 */
#include "http/router.hpp"

#include <map>
#include <optional>
#include <stdexcept>

#include "http/redirect.hpp"
#include "http/route_tree.hpp"

namespace dbpg::http {

namespace {

// /v1/ with /x and /v1 with x both give /v1/x. An empty relative keeps base unchanged, trailing
// slash included.
std::string JoinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string out(base);
  if (out.ends_with('/')) out.pop_back();
  if (!relative.starts_with('/')) out.push_back('/');
  out.append(relative);
  return out;
}

// The same path with its trailing slash removed, or with one added.
std::string ToggleTrailingSlash(std::string_view path) {
  if (path.size() > 1 && path.ends_with('/')) return std::string(path.substr(0, path.size() - 1));
  return std::string(path) + "/";
}

HandlersChain Concat(const HandlersChain& a, const HandlersChain& b) {
  HandlersChain out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

struct Router::Impl {
  struct Route {
    std::string method;
    std::string path;
    HandlersChain handlers;
  };

  HandlersChain global;
  // RouteMatch::route indexes this vector, so entries may be appended but not removed or
  // reordered.
  std::vector<Route> routes;
  std::map<std::string, RouteTree, std::less<>> trees;

  [[nodiscard]] std::optional<RouteMatch> Find(std::string_view method, std::string_view path) const {
    auto tree = trees.find(method);
    if (tree == trees.end()) return std::nullopt;
    return tree->second.Find(path);
  }
};

// The group keeps a plain pointer, so the router must outlive it.
RouterGroup::RouterGroup(Router& router, std::string base_path, HandlersChain handlers)
    : router_(&router), base_path_(std::move(base_path)), handlers_(std::move(handlers)) {}

RouterGroup RouterGroup::Group(std::string_view relative, HandlersChain handlers) const {
  return RouterGroup(*router_, JoinPaths(base_path_, relative), Concat(handlers_, handlers));
}

void RouterGroup::Handle(std::string method, std::string_view relative, HandlersChain handlers) const {
  router_->Handle(std::move(method), JoinPaths(base_path_, relative), Concat(handlers_, handlers));
}

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

void Router::Use(HandlerFunc middleware) { impl_->global.push_back(std::move(middleware)); }

RouterGroup Router::Group(std::string_view prefix, HandlersChain handlers) {
  return RouterGroup(*this, JoinPaths("/", prefix), std::move(handlers));
}

void Router::Handle(std::string method, std::string_view path, HandlersChain handlers) {
  if (method.empty()) throw std::logic_error("route " + std::string(path) + ": empty method");
  if (handlers.empty()) throw std::logic_error("route " + std::string(path) + ": no handlers");
  // Add comes first: it gets the index the new entry is about to take, and if it throws, routes
  // stays unchanged. method is moved only afterwards, once it has served as the key.
  impl_->trees[method].Add(path, impl_->routes.size());
  impl_->routes.push_back({std::move(method), std::string(path), std::move(handlers)});
}

std::vector<RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> out;
  for (const auto& r : impl_->routes) out.push_back({r.method, r.path});
  return out;
}

boost::asio::awaitable<void> Router::Serve(Exchange& ex) const {
  const Request& req = ex.Req();
  if (auto match = impl_->Find(req.method, req.path)) {
    const auto& route = impl_->routes[match->route];
    // The global chain is joined in per request, so Use also affects routes registered before it.
    ex.SetRoute(route.path, std::move(match->params), Concat(impl_->global, route.handlers));
    co_await ex.Next();
    co_return;
  }
  if (req.method != "CONNECT" && req.path != "/") {
    std::string other = ToggleTrailingSlash(req.path);
    // Redirects only if the toggled path has a route for the same method; the answer is written at
    // once, without running a chain.
    if (impl_->Find(req.method, other)) {
      RedirectTrailingSlash(ex, other);
      co_return;
    }
  }
  // No route: the global chain still runs (it logs and counts), with status 404 preset.
  ex.SetRoute("", {}, impl_->global);
  ex.SetStatus(404);
  co_await ex.Next();
  // Middleware may have answered or changed the status; the default text is added only if neither
  // happened.
  if (ex.BodySize() < 0 && !ex.Streaming() && ex.Status() == 404) {
    ex.SetHeader("Content-Type", "text/plain");
    ex.WriteString("404 page not found");
  }
}

}  // namespace dbpg::http

#pragma once
// Routes requests to handler chains: static segments, ":name" (one segment)
// and "*name" (the rest of the path). Every request first passes the global
// middleware; unmatched paths get 404 after it, and a path that differs from a
// route only by a trailing slash is redirected to the route.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/exchange.hpp"

namespace dbpg::http {

class Router;

struct RouteInfo {
  std::string method;
  std::string path;
};

// Registers routes under a common path prefix with common leading handlers.
class RouterGroup {
 public:
  RouterGroup(Router& router, std::string base_path, HandlersChain handlers);

  [[nodiscard]] RouterGroup Group(std::string_view relative, HandlersChain handlers = {}) const;
  [[nodiscard]] const std::string& BasePath() const { return base_path_; }

  // Throws std::logic_error on a malformed or conflicting route (a start-up bug).
  void Handle(std::string method, std::string_view relative, HandlersChain handlers) const;

  template <class... H>
  void GET(std::string_view relative, H&&... handlers) const {
    Handle("GET", relative, HandlersChain{HandlerFunc(std::forward<H>(handlers))...});
  }
  template <class... H>
  void POST(std::string_view relative, H&&... handlers) const {
    Handle("POST", relative, HandlersChain{HandlerFunc(std::forward<H>(handlers))...});
  }

 private:
  Router* router_;
  std::string base_path_;
  HandlersChain handlers_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Appends to the global chain: it runs before the handlers of every route
  // and for paths without a route.
  void Use(HandlerFunc middleware);
  [[nodiscard]] RouterGroup Group(std::string_view prefix, HandlersChain handlers = {});
  void Handle(std::string method, std::string_view path, HandlersChain handlers);

  template <class... H>
  void GET(std::string_view path, H&&... handlers) {
    Handle("GET", path, HandlersChain{HandlerFunc(std::forward<H>(handlers))...});
  }
  template <class... H>
  void POST(std::string_view path, H&&... handlers) {
    Handle("POST", path, HandlersChain{HandlerFunc(std::forward<H>(handlers))...});
  }

  // Registered routes in registration order.
  [[nodiscard]] std::vector<RouteInfo> Routes() const;

  // Runs the request through the matching chain. Routes must not change while
  // requests are served.
  boost::asio::awaitable<void> Serve(Exchange& ex) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dbpg::http

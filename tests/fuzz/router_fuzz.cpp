// The router over the service's own route table, behind the request-target
// parser. The first byte picks the method, the rest is the request-target.
// A matched route's parameters are what its pattern allows; a trailing-slash
// redirect names a location that parses back to the route it promised.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fault.hpp"
#include "http/request_target.hpp"
#include "http/router.hpp"
#include "http_server/routes.hpp"

namespace {

using namespace dbpg;

using fuzz::Fault;

// Stored by every route's handler.
struct Hit {};

// Registers the service's real methods and patterns but replaces each handler with one that only
// leaves a mark. The router is built on first use, shared by all inputs and never deleted.
const http::Router& TheRouter() {
  static const auto* router = [] {
    auto* r = new http::Router();
    for (const auto& spec : http_server::Routes()) {
      r->Handle(std::string(spec.method), spec.path, {[](http::Exchange& ex) -> boost::asio::awaitable<void> {
                  // The mark tells a matched route from an answer the router gives by itself,
                  // without relying on the status.
                  ex.Keys().Put("hit", Hit{});
                  ex.JSON(200, "{}");
                  co_return;
                }});
    }
    return r;
  }();
  return *router;
}

// Holds copies of what the checks need, because the exchange is gone once Serve returns.
struct Served {
  bool hit = false;
  int status = 0;
  std::string full_path;
  std::string location;
};

// Each call has its own exchange and io_context, so nothing carries over between inputs. The
// coroutine refers to the local exchange; that holds because io.run() returns only when the
// coroutine has finished, which it does without outside events. The location stays empty when the
// answer has no such header.
Served Serve(std::string method, const http::Target& target) {
  http::Exchange ex(http::Request{.method = std::move(method), .path = target.path, .raw_query = target.raw_query},
                    core::Context::Background(), nullptr);
  boost::asio::io_context io;
  auto run = [&ex]() -> boost::asio::awaitable<void> { co_await TheRouter().Serve(ex); };
  boost::asio::co_spawn(io, std::move(run), boost::asio::detached);
  io.run();
  Served out{.hit = ex.Keys().Find<Hit>() != nullptr, .status = ex.Status(), .full_path = ex.FullPath()};
  for (const auto& [k, v] : ex.ResponseHeaders())
    if (k == "Location") out.location = v;
  return out;
}

void CheckParams(const Served& s, const http::Target& target, std::string_view input) {
  bool known = false;
  // The reported pattern must be one of the table's own entries, compared as text.
  for (const auto& spec : http_server::Routes()) known = known || spec.path == s.full_path;
  if (!known) Fault("matched an unknown pattern " + s.full_path, input);
  // A one-segment parameter never spans a slash; the catch-all keeps the rest.
  if (s.full_path.find(':') != std::string::npos && target.path.find("//") == std::string::npos) {
    // With no empty segments in the path, equal slash counts mean each parameter filled one
    // segment. For a pattern /a/:id/b, the path /a/x/b has three slashes as well, while /a/x/y/b
    // has four and is a fault.
    std::size_t slashes = 0;
    for (char c : target.path) slashes += c == '/';
    std::size_t pattern_slashes = 0;
    for (char c : s.full_path) pattern_slashes += c == '/';
    if (slashes != pattern_slashes) Fault("parameter spans segments: " + target.path, input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* kMethods[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "CONNECT", "PATCH"};
  if (size == 0) return 0;
  // The remainder must match the number of entries in kMethods. A first byte of 9, for example,
  // gives 1 and so POST.
  const std::string method = kMethods[data[0] % 8];
  const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto target = http::ParseTarget(raw);
  // Refusing a malformed target is a valid outcome as long as the error has a message.
  if (!target) {
    if (target.error().What().empty()) Fault("target refused without a message", raw);
    return 0;
  }
  const Served first = Serve(method, *target);
  if (first.hit) {
    CheckParams(first, *target, raw);
    return 0;
  }
  // What is left after a match is either a plain 404 or a redirect; any other status on an
  // unmatched path is a fault.
  if (first.status == 404) return 0;
  if (first.status != 301 && first.status != 307) Fault("unmatched path answered " + std::to_string(first.status), raw);
  // The location goes through the same parser as a client's target. Fault does not return, so the
  // result can be dereferenced after the check.
  auto moved = http::ParseTarget(first.location);
  if (!moved) Fault("redirect location does not parse: " + first.location, raw);
  // The raw text is compared, so a redirect that merely re-encodes the query also counts as a
  // change.
  if (moved->raw_query != target->raw_query) Fault("redirect changed the query: " + first.location, raw);
  // One redirect has to be enough: the same method on the new location must reach a handler, and a
  // second redirect is a fault.
  const Served second = Serve(method, *moved);
  if (!second.hit) Fault("redirect location has no route: " + first.location, raw);
  return 0;
}

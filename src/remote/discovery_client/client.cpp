/*
 * Talks to a service registry over HTTP: registers and removes a service, sends heartbeats, looks
 * up or lists services and fetches metrics. Calls take a request from R, build a URL with WithPath
 * and map the reply's status to a result. Register and Deregister go to the address passed in, the
 * other requests to the configured DiscoveryAddress. Register, Deregister and the health checks
 * log a failed request and return a negative result, while the others return it as an error.
 * WithPath throws on an address that does not parse, so the calls can throw too.
 */
#include "remote/discovery_client/client.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace asio = boost::asio;

namespace dbpg::remote::discovery_client {

namespace {

// Registration, removal and heartbeats use this path; lookups, lists and health checks use the
// next.
constexpr const char* kRegisterPath = "/api/module/v1/discovery";
constexpr const char* kDiscoveryPath = "/api/v1/discovery";

class client final : public Interface {
 public:
  client(std::shared_ptr<remote::HTTPClientService> http, ClientParams params, Config cfg)
      : http_(std::move(http)), params_(std::move(params)), cfg_(std::move(cfg)) {}

  asio::awaitable<RegisterResult> Register(core::Context ctx, std::string address,
                                           std::optional<RoleModel> role_model) override {
    const std::string url = WithPath(address, kRegisterPath);
    Log().DebugfWithCtx(ctx, "tools: Trying to register in service discovery with url: {}", url);
    // Filled by position, so the order must match the fields of Request.
    const Request body{cfg_.FrontURL,    cfg_.BackURL, cfg_.Version,         cfg_.Name,
                       cfg_.DisplayName, cfg_.Type,    std::move(role_model)};
    auto encoded = wire::types::Encode(body);
    if (!encoded) co_return RegisterResult{};  // only text fields: cannot fail
    Response out;
    auto resp = co_await R(ctx).SetContentType("application/json").SetBody(*encoded).SetResult(out).Post(url);
    if (!resp) {
      Log().ErrorfWithCtx(ctx, "tools discovery_client client Register Post failed: {}", resp.error().What());
      co_return RegisterResult{};
    }
    // Only 200 counts as success here, and the ID is passed on whatever the status, so the flag
    // has to be read first.
    co_return RegisterResult{resp->status_code == 200, out.ID};
  }

  asio::awaitable<bool> Deregister(core::Context ctx, std::string address, std::uint64_t id) override {
    // An id of 42 gives the path "/api/module/v1/discovery/42".
    const std::string url = WithPath(address, fmt::format("{}/{}", kRegisterPath, id));
    auto resp = co_await R(ctx).SetContentType("application/json").Delete(url);
    if (!resp) {
      Log().ErrorfWithCtx(ctx, "tools discovery_client client Deregister Delete failed: {}", resp.error().What());
      co_return false;
    }
    // The registry did not drop the entry: the caller must know it is still listed.
    if (resp->status_code / 100 != 2) {
      Log().WarningfWithCtx(
          ctx,
          "tools discovery_client client Deregister failed: discovery-client Goodbye - unexpected response status: {}",
          resp->status);
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<core::Result<ResponseDiscovery>> Discovery(core::Context ctx, std::string name) override {
    // Without this test JoinPath would drop the empty part and return "/api/v1/discovery", the
    // path of the list.
    if (name.empty()) co_return core::Fail(ErrEmptyServiceName());
    ResponseDiscovery out;
    auto resp = co_await R(ctx).SetResult(out).Get(WithPath(cfg_.DiscoveryAddress, JoinPath(kDiscoveryPath, name)));
    if (!resp) co_return core::Fail(resp.error().Wrap("tools discovery_client Discovery Get failed"));
    if (resp->status_code != 200) {
      co_return core::Fail(
          fmt::format("tools discovery_client Discovery failed: unexpected response status: {}", resp->status));
    }
    co_return out;
  }

  asio::awaitable<core::Result<ResponseDiscoveryList>> DiscoveryList(core::Context ctx, RequestList req) override {
    ResponseDiscoveryList out;
    auto resp = co_await R(ctx).SetResult(out).Get(ListUrl(req));
    if (!resp) co_return core::Fail(resp.error().Wrap("tools discovery_client client DiscoveryList Get failed"));
    if (resp->status_code != 200) {
      co_return core::Fail(fmt::format(
          "tools discovery_client client DiscoveryList failed: unexpected response status: {}", resp->status));
    }
    co_return out;
  }

  // False covers both a failed request and a status other than 200; only the first is logged.
  asio::awaitable<bool> HealthCheck(core::Context ctx, std::string name) override {
    auto resp = co_await R(ctx).Get(WithPath(cfg_.DiscoveryAddress, JoinPath(kDiscoveryPath, name)));
    if (!resp) {
      Log().WarningfWithCtx(ctx, "tools discovery_client client HealthCheck({}) failed during request discovery: {}",
                            name, resp.error().What());
      co_return false;
    }
    co_return resp->status_code == 200;
  }

  asio::awaitable<bool> HealthCheckMe(core::Context ctx) override {
    co_return co_await HealthCheck(std::move(ctx), cfg_.Name);
  }

  asio::awaitable<core::Result<void>> Heartbeat(core::Context ctx) override {
    auto resp = co_await R(ctx).Put(WithPath(cfg_.DiscoveryAddress, std::string(kRegisterPath) + "/" + cfg_.Name));
    if (!resp) co_return core::Fail(resp.error().Wrap("tools discovery_client client heartbeat Put failed"));
    switch (resp->status_code) {
      case 200:
        co_return core::Result<void>{};
      // A separate error lets the caller tell a missing registration from other failures.
      case 400:
      case 404:
        co_return core::Fail(ErrServiceNotRegistered());
      default:
        co_return core::Fail(ErrHeartbeatFailed());
    }
  }

  asio::awaitable<core::Result<std::string>> GetGeneralMetrics(core::Context ctx) override {
    auto resp = co_await R(ctx).SetDoNotParseResponse(true).Get(WithPath(cfg_.DiscoveryAddress, "/metrics"));
    if (!resp) co_return core::Fail(resp.error().Wrap("tools discovery_client GetMetrics Get failed"));
    // Read and closed before the status test, so the stream is closed on the error paths as well.
    // If both the status and the read are bad, the status is reported.
    auto body = co_await remote::ReadAll(*resp->raw);
    (void)resp->raw->Close();
    if (resp->status_code != 200) {
      co_return core::Fail(
          fmt::format("tools discovery_client GetMetrics failed: unexpected response status: {}", resp->status));
    }
    if (!body) co_return core::Fail(body.error().Wrap("tools discovery_client GetMetrics ReadAll failed"));
    co_return std::move(*body);
  }

 private:
  [[nodiscard]] const remote::Logger& Log() const { return *params_.logger; }
  [[nodiscard]] remote::RequestBuilder R(const core::Context& ctx) const {
    auto r = http_->GetClient().R();
    r.SetContext(ctx);
    return r;
  }

  [[nodiscard]] std::string ListUrl(const RequestList& req) const {
    boost::urls::url u(WithPath(cfg_.DiscoveryAddress, kDiscoveryPath));
    // Drops a query that came with the configured address, since WithPath keeps it.
    u.remove_query();
    // Keys in sorted order, as the registry's clients send them.
    auto params = u.params();
    // params edits u in place. The optional tells an unset filter from false, which is sent; a
    // zero number or empty text is left out. A limit of 20 with types a and b gives
    // "limit=20&type=a&type=b".
    if (req.HasFrontUrl) params.append({"has_front_url", *req.HasFrontUrl ? "true" : "false"});
    if (req.Limit != 0) params.append({"limit", std::to_string(req.Limit)});
    if (req.Offset != 0) params.append({"offset", std::to_string(req.Offset)});
    if (!req.OrderBy.empty()) params.append({"order_by", req.OrderBy});
    if (!req.OrderDirection.empty()) params.append({"order_direction", req.OrderDirection});
    for (const auto& t : req.Type) params.append({"type", t});
    return std::string(u.buffer());
  }

  std::shared_ptr<remote::HTTPClientService> http_;
  ClientParams params_;
  Config cfg_;
};

}  // namespace

// Built on the first call and kept for the rest of the program, like the two below, so the
// reference stays usable.
const core::Error& ErrEmptyServiceName() {
  static const core::Error e = core::Error::New("empty service name");
  return e;
}

const core::Error& ErrServiceNotRegistered() {
  static const core::Error e = core::Error::New("service not registered");
  return e;
}

const core::Error& ErrHeartbeatFailed() {
  static const core::Error e = core::Error::New("heartbeat failed");
  return e;
}

ClientOption ClientWithLogger(std::shared_ptr<const remote::Logger> logger) {
  return [logger = std::move(logger)](ClientParams& p) { p.logger = logger; };
}

std::shared_ptr<Interface> NewClient(std::shared_ptr<remote::HTTPClientService> http,
                                     const std::vector<ClientOption>& options, Config cfg) {
  if (!http) throw std::invalid_argument("is nil!");
  ClientParams params;
  // Options run in the order given, so a later one overrides an earlier one.
  for (const auto& apply : options) apply(params);
  return std::make_shared<client>(std::move(http), std::move(params), std::move(cfg));
}

// Replaces the whole path of address and keeps its other parts, query included. Throws
// std::invalid_argument when address is not a URI reference.
std::string WithPath(const std::string& address, const std::string& path) {
  auto parsed = boost::urls::parse_uri_reference(address);
  if (!parsed) throw std::invalid_argument(address);
  // An owned copy, because parsed is only a view into address.
  boost::urls::url u(*parsed);
  // set_path percent-encodes where needed, so path is passed in plain form.
  u.set_path(path);
  return std::string(u.buffer());
}

// Joins the two with a slash and resolves the result segment by segment: empty and "." segments
// are dropped, and ".." removes the one before it, or nothing at the root. "/a/b" with "../c//d"
// gives "/a/c/d".
std::string JoinPath(const std::string& base, const std::string& name) {
  std::vector<std::string> parts;
  std::string joined = base + "/" + name;
  std::size_t i = 0;
  while (i <= joined.size()) {
    // The last segment has no slash after it, so npos is cut to the size; i then becomes size + 1
    // and ends the loop.
    const std::size_t j = std::min(joined.find('/', i), joined.size());
    const std::string seg = joined.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace dbpg::remote::discovery_client

/*
 * Rewrites the host, port and address keywords as three comma-separated lists of equal length, one
 * position per address to try. WithHostAddresses splits the lists it is given, builds one Entry
 * per address, waiting on the resolver for names only, and joins the entries again part by part.
 * Keywords that name no host or already carry `hostaddr` come back unchanged.
 */
#include "postgres/driver/link/host_address.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

namespace asio = boost::asio;

namespace dbpg::postgres::driver::link {

namespace {

struct Entry {
  std::string host, address, port;
};

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(',', start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::string JoinList(const std::vector<Entry>& entries, std::string Entry::*part) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty() || &e != &entries.front()) out += ',';
    out += e.*part;
  }
  return out;
}

std::string* Find(ConnectParams::Keywords& keywords, std::string_view key) {
  for (auto& [k, v] : keywords) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Agrees with SocketHost in the address policy, which accepts an entry without an address only for
// such hosts.
bool UnixSocket(std::string_view host) { return host.empty() || host.front() == '/' || host.front() == '@'; }

// The addresses of `host`, or libpq's wording of why it has none.
asio::awaitable<core::Result<std::vector<std::string>>> Resolve(const core::Context& ctx, HostResolver& resolver,
                                                                const std::string& host) {
  auto addresses = co_await resolver.Resolve(ctx, host);
  if (!addresses && !ctx.Done()) {
    co_return core::Fail(
        fmt::format("could not translate host name \"{}\" to address: {}", host, addresses.error().What()));
  }
  co_return addresses;
}

}  // namespace

asio::awaitable<core::Result<ConnectParams::Keywords>> WithHostAddresses(const core::Context& ctx,
                                                                         HostResolver& resolver,
                                                                         ConnectParams::Keywords keywords) {
  // Both pointers reach into `keywords`, so they are written through before `hostaddr` is
  // appended, which may move the elements.
  std::string* host = Find(keywords, "host");
  std::string* port = Find(keywords, "port");
  if (host == nullptr || host->empty() || Find(keywords, "hostaddr") != nullptr) co_return keywords;
  auto hosts = SplitList(*host);
  auto ports = port == nullptr || port->empty() ? std::vector<std::string>{} : SplitList(*port);
  if (ports.size() > 1 && ports.size() != hosts.size()) co_return keywords;  // libpq names the mismatch

  std::vector<Entry> entries;
  std::optional<core::Error> failure;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const std::string& h = hosts[i];
    // A single port serves every host; otherwise ports pair with hosts by position.
    std::string p = ports.empty() ? std::string() : ports[ports.size() > 1 ? i : 0];
    boost::system::error_code ec;
    if (UnixSocket(h)) {
      entries.push_back({h, "", p});
    } else if (asio::ip::make_address(h, ec); !ec) {
      entries.push_back({h, h, p});
    } else {
      auto addresses = co_await Resolve(ctx, resolver, h);
      if (!addresses) {
        if (ctx.Done()) co_return core::Fail(ctx.Err());
        // A name that does not resolve is skipped together with its port; the last such failure is
        // reported only if no entry remains.
        failure = addresses.error();
        continue;
      }
      for (auto& a : *addresses) entries.push_back({h, std::move(a), p});
    }
  }
  if (entries.empty()) co_return core::Fail(failure.value_or(core::Error::New("no host to connect to")));
  *host = JoinList(entries, &Entry::host);
  if (port != nullptr && !ports.empty()) *port = JoinList(entries, &Entry::port);
  keywords.emplace_back("hostaddr", JoinList(entries, &Entry::address));
  co_return keywords;
}

}  // namespace dbpg::postgres::driver::link

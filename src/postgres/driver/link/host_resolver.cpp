#include "postgres/driver/link/host_resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/keyed_workers.hpp"
#include "core/loop_life.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver::link {

namespace {

struct Answer {
  std::vector<std::string> addresses;
  std::string failure;  // the system's reason when there is no address
};

using Waiter = asio::experimental::concurrent_channel<void(boost::system::error_code, Answer)>;

// What the system's resolver (hosts file, then name servers) says of `host`.
Answer LookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  Answer out;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    out.failure = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return out;
  }
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    if (std::find(out.addresses.begin(), out.addresses.end(), text) == out.addresses.end()) {
      out.addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(found);
  if (out.addresses.empty()) out.failure = "no address";
  return out;
}

// What a lookup counts against: the zone the name lies in, that is the name
// without its first label, lower case ("db1.corp.example.com" counts against
// "corp.example.com"; a name of one label against itself), so that the hosts
// of a zone whose name server never answers share one limit.
std::string ZoneOf(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  const auto dot = host.find('.');
  std::string out(dot == std::string_view::npos ? host : host.substr(dot + 1));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return out;
}

}  // namespace

struct HostResolver::State {
  // One name's lookup, queued or under way, and the requests waiting for it.
  // A request waiting, and the life of the loop it waits on.
  struct Waiting {
    std::shared_ptr<Waiter> waiter;
    std::shared_ptr<core::LoopLife> life;
  };
  struct Lookup {
    std::vector<Waiting> waiting;
    core::KeyedWorkers::JobId job = 0;
  };

  State(std::size_t threads, std::size_t per_zone) : workers(threads, per_zone) {}

  void Deliver(const std::string& host, const std::shared_ptr<Lookup>& lookup, const Answer& answer) {
    std::vector<Waiting> waiting;
    {
      std::lock_guard lock(mu);
      if (auto it = lookups.find(host); it != lookups.end() && it->second == lookup) lookups.erase(it);
      waiting.swap(lookup->waiting);
    }
    for (auto& w : waiting) w.life->Deliver([&] { w.waiter->try_send(boost::system::error_code{}, answer); });
  }

  // A request stopped waiting: a lookup that nobody waits for any more is
  // dropped when it has not started.
  void Leave(const std::string& host, const std::shared_ptr<Lookup>& lookup, const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mu);
    std::erase_if(lookup->waiting, [&](const Waiting& w) { return w.waiter == waiter; });
    if (!lookup->waiting.empty() || !workers.Drop(lookup->job)) return;
    if (auto it = lookups.find(host); it != lookups.end() && it->second == lookup) lookups.erase(it);
  }

  std::mutex mu;
  std::map<std::string, std::shared_ptr<Lookup>> lookups;  // per name
  core::KeyedWorkers workers;                              // keyed by zone
};

HostResolver::HostResolver(std::size_t threads, std::size_t per_zone)
    : state_(std::make_shared<State>(threads, per_zone)) {}

HostResolver::~HostResolver() = default;

asio::awaitable<core::Result<std::vector<std::string>>> HostResolver::Resolve(const core::Context& ctx,
                                                                              const std::string& host) {
  using namespace asio::experimental::awaitable_operators;
  if (ctx.Done()) co_return core::Fail(ctx.Err());
  auto waiter = std::make_shared<Waiter>(core::SignalHost(), 1);
  auto life = core::LoopLife::Of(co_await asio::this_coro::executor);
  std::shared_ptr<State::Lookup> lookup;
  {
    std::lock_guard lock(state_->mu);
    auto& found = state_->lookups[host];
    if (!found) {
      found = std::make_shared<State::Lookup>();
      lookup = found;
      lookup->job = state_->workers.Post(
          ZoneOf(host), [state = state_, host, lookup] { state->Deliver(host, lookup, LookUp(host)); });
    }
    lookup = found;
    lookup->waiting.push_back({waiter, life});
  }
  auto abandoned = life->OnEnd([waiter] { waiter->cancel(); });
  auto r = co_await (waiter->async_receive(asio::as_tuple(asio::use_awaitable)) || ctx.Wait());
  if (r.index() == 1) {
    state_->Leave(host, lookup, waiter);
    co_return core::Fail(ctx.Err());
  }
  auto [ec, answer] = std::move(std::get<0>(r));
  if (ec) co_return core::Fail("host name lookup lost");
  if (answer.addresses.empty()) co_return core::Fail(answer.failure);
  co_return std::move(answer.addresses);
}

}  // namespace dbpg::postgres::driver::link

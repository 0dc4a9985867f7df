#include "postgres/driver/pooling/admission.hpp"

#include <algorithm>
#include <functional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "postgres/driver/pooling/connection_cache.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver::pooling {

void AdmissionWaiter::Admit(Grant grant) {
  grant_ = std::move(grant);
  granted_ = true;
  ready_.try_send(boost::system::error_code{});
}

asio::awaitable<void> AdmissionWaiter::Wait(const core::Context& ctx) {
  using namespace asio::experimental::awaitable_operators;
  if (ctx.Done()) co_return;
  (void)co_await (ready_.async_receive(asio::as_tuple(asio::use_awaitable)) || ctx.Wait());
}

asio::awaitable<core::Result<Grant>> ConnectionCache::Admit(const core::Context& ctx, const Key& key,
                                                            const std::string& server, std::size_t need,
                                                            bool fresh_only) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<AdmissionWaiter> waiter;
  {
    Closing closing;  // closed outside the lock
    std::lock_guard lock(mu_);
    Slot& slot = slots_[key];
    slot.server = server;
    Grant grant;
    if (slot.waiting.empty() && TryGrantLocked(slot, need, fresh_only, &ex.context(), closing, grant)) {
      co_return grant;
    }
    waiter = std::make_shared<AdmissionWaiter>(ex, need, fresh_only);
    slot.waiting.push_back(waiter);
  }
  co_await waiter->Wait(ctx);
  Closing closing;
  std::lock_guard lock(mu_);
  if (waiter->Granted()) co_return waiter->TakeGrant();
  // Out of line: those behind may fit now.
  if (auto it = slots_.find(key); it != slots_.end()) {
    std::erase(it->second.waiting, waiter);
    ServeLocked(key, closing);
    EraseIfUnusedLocked(it);
  }
  co_return core::Fail(core::Error::Of(ConnectionLimitReached{}));
}

namespace {

// How long a granted proof stands for every request of its fields: past it
// (its login neither succeeded nor was refused, or never started) the next
// request proves them again.
constexpr auto kProofUnderWay = std::chrono::seconds(5);

}  // namespace

bool ConnectionCache::StaleLocked(const Slot& slot, Clock::time_point now) const {
  return !slot.proven || now - *slot.proven >= limits_.reauth_interval;
}

bool ConnectionCache::ProveLocked(Slot& slot, Clock::time_point now) const {
  if (!StaleLocked(slot, now)) return false;
  // One request at a time logs in to prove the fields: the others go on
  // with the kept connections until it is answered (a refusal closes them).
  if (slot.proven && slot.proving && now - *slot.proving < kProofUnderWay) return false;
  slot.proving = now;
  return true;
}

bool ConnectionCache::PastLifetime(const session::Connection& conn, Clock::time_point now) const {
  if (limits_.max_lifetime <= Clock::duration::zero()) return false;
  // A fixed part of each connection's own, so that connections opened
  // together do not all end together.
  const auto seed =
      std::hash<const void*>{}(&conn) ^ static_cast<std::size_t>(conn.OpenedAt().time_since_epoch().count());
  const auto spread = limits_.max_lifetime / 10 / 1024 * static_cast<std::int64_t>(seed % 1024);
  return now - conn.OpenedAt() >= limits_.max_lifetime - spread;
}

std::unique_ptr<session::Connection> ConnectionCache::TakeNewestLocked(Slot& slot, const void* loop) {
  constexpr std::ptrdiff_t kLook = 8;
  auto at = slot.idle.end() - 1;
  for (auto it = slot.idle.end(); loop != nullptr && it != slot.idle.begin() && slot.idle.end() - it < kLook;) {
    --it;
    if (it->conn->Loop() == loop) {
      at = it;
      break;
    }
  }
  auto conn = std::move(at->conn);
  slot.idle.erase(at);
  return conn;
}

bool ConnectionCache::TryGrantLocked(Slot& slot, std::size_t need, bool fresh_only, const void* loop, Closing& out,
                                     Grant& grant) {
  const auto now = Clock::now();
  // An operation that runs more statements at once than the limit allows
  // gets the limit and waits for its own connections.
  if (limits_.max_opened_per_key > 0) need = std::min(need, static_cast<std::size_t>(limits_.max_opened_per_key));
  auto free = [&]() -> std::size_t {
    const std::int64_t cap = limits_.max_opened_per_key;
    if (cap <= 0) return need;
    return cap > slot.opened ? static_cast<std::size_t>(cap - slot.opened) : 0;
  };
  if (free() + slot.idle.size() < need) return false;
  grant.prove = !fresh_only && ProveLocked(slot, now);
  // A proof is a new login; the rest are kept connections, newest first,
  // when they are young enough.
  std::size_t kept = fresh_only ? 0 : need - (grant.prove ? 1 : 0);
  while (kept > 0 && !slot.idle.empty()) {
    auto conn = TakeNewestLocked(slot, loop);
    --idle_total_;
    if (PastLifetime(*conn, now)) {
      out.push_back(std::move(conn));
      --slot.opened;
      continue;
    }
    grant.kept.push_back(std::move(conn));
    ++reused_;
    --kept;
  }
  grant.slots = need - grant.kept.size();
  // Idle connections this request cannot use make room for its new ones.
  while (free() < grant.slots && !slot.idle.empty()) {
    out.push_back(std::move(slot.idle.front().conn));
    slot.idle.pop_front();
    --idle_total_;
    --slot.opened;
  }
  slot.opened += static_cast<std::int64_t>(grant.slots);
  return true;
}

void ConnectionCache::ServeLocked(const Key& key, Closing& out) {
  auto it = slots_.find(key);
  if (it == slots_.end()) return;
  auto& waiting = it->second.waiting;
  while (!waiting.empty()) {
    Grant grant;
    if (!TryGrantLocked(it->second, waiting.front()->Need(), waiting.front()->FreshOnly(), nullptr, out, grant)) return;
    waiting.front()->Admit(std::move(grant));
    waiting.pop_front();
  }
}

void ConnectionCache::ReleaseSlots(const Key& key, std::size_t slots) {
  Closing closing;  // closed outside the lock
  std::lock_guard lock(mu_);
  auto it = slots_.find(key);
  if (it == slots_.end()) return;
  it->second.opened -= static_cast<std::int64_t>(slots);
  ServeLocked(key, closing);
  EraseIfUnusedLocked(it);
}

void ConnectionCache::Proven(const Key& key) {
  std::lock_guard lock(mu_);
  if (auto it = slots_.find(key); it != slots_.end()) {
    it->second.proven = Clock::now();
    it->second.proving.reset();
  }
}

void ConnectionCache::CloseIdleLocked(Slot& slot, Closing& out) {
  for (auto& idle : slot.idle) out.push_back(std::move(idle.conn));
  idle_total_ -= slot.idle.size();
  slot.opened -= static_cast<std::int64_t>(slot.idle.size());
  slot.idle.clear();
}

void ConnectionCache::LoginRefused(const Key& key) {
  Closing closing;  // closed outside the lock
  std::lock_guard lock(mu_);
  auto it = slots_.find(key);
  if (it == slots_.end()) return;
  it->second.proven.reset();
  it->second.proving.reset();
  CloseIdleLocked(it->second, closing);
  EraseIfUnusedLocked(it);
}

void ConnectionCache::Unproven(const Key& key) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(key);
  if (it == slots_.end() || !StaleLocked(it->second, Clock::now())) return;
  it->second.proven.reset();
  it->second.proving.reset();
}

std::size_t ConnectionCache::CloseIdleOf(const std::string& server) {
  Closing closing;  // closed outside the lock
  std::lock_guard lock(mu_);
  for (auto it = slots_.begin(); it != slots_.end();) {
    auto next = std::next(it);
    if (it->second.server == server) {
      CloseIdleLocked(it->second, closing);
      EraseIfUnusedLocked(it);
    }
    it = next;
  }
  return closing.size();
}

void ConnectionCache::EraseIfUnusedLocked(std::map<Key, Slot>::iterator it) {
  const Slot& slot = it->second;
  if (slot.idle.empty() && slot.opened <= 0 && slot.waiting.empty()) slots_.erase(it);
}

}  // namespace dbpg::postgres::driver::pooling

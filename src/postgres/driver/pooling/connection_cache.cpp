/*
 * Keeps idle database connections for reuse, grouped in slots under a keyed hash of their
 * connection keywords. A connection given back is queued in its slot or closed, and either way the
 * requests waiting on that key are served from the room it leaves. Two timers on the caller's
 * executor, one for idle expiry and one for liveness, run while idle connections remain and are
 * armed again by a later give-back. Slots, counters and timer ids share one mutex, which methods
 * ending in Locked expect to be held. Connections to be closed are collected in a list that
 * outlives the lock, so closing them does not hold up other threads.
 */
#include "postgres/driver/pooling/connection_cache.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>

#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;

namespace dbpg::postgres::driver::pooling {

namespace {

using HashKey = std::array<unsigned char, 32>;

// The static is initialised once even when threads race, so every thread's MAC uses the same key
// and their results compare equal. If RAND_bytes fails, the exception leaves the static unset and
// the next call tries again.
const HashKey& ProcessHashKey() {
  static const HashKey key = [] {
    HashKey k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) throw std::runtime_error("no random bytes for a key");
    return k;
  }();
  return key;
}

// HMAC-SHA256 under the process key, keyed once per thread: the one-shot
// HMAC() looks the algorithm up in OpenSSL's provider tables (under their
// locks) on every call, a tenth of a warm request's CPU time.
class KeyedMac {
 public:
  KeyedMac() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac != nullptr) ctx_ = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);  // the context holds its own reference
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    const HashKey& key = ProcessHashKey();
    if (ctx_ == nullptr || EVP_MAC_init(ctx_, key.data(), key.size(), params) != 1) {
      throw std::runtime_error("HMAC set-up failed");
    }
  }
  KeyedMac(const KeyedMac&) = delete;
  KeyedMac& operator=(const KeyedMac&) = delete;
  ~KeyedMac() { EVP_MAC_CTX_free(ctx_); }

  // Reuses the one context for message after message, so an instance must not be used by two
  // threads at once. The result is raw bytes, not text.
  std::string Of(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t size = 0;
    // Initialising again with no key keeps the key and starts a new message.
    if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_final(ctx_, digest, &size, sizeof digest) != 1) {
      throw std::runtime_error("HMAC failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), size);
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
};

// Length-prefixed, so that no two keyword lists give the same bytes.
void Append(std::string& out, const std::string& text) {
  // With lengths in front, "ab","c" gives 2 ab 1 c and "a","bc" gives 1 a 2 bc, where plain
  // joining would give abc for both. The native byte order is enough because the hash key, and so
  // each result, is good only within this process.
  const std::uint64_t n = text.size();
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
  out += text;
}

// Cleared when the timer's handler is gone, run or dropped with its loop,
// so that the next connection given back arms a new one.
struct ReaperMark {
  ReaperMark(std::weak_ptr<ConnectionCache> c, std::uint64_t i, std::function<void(ConnectionCache&, std::uint64_t)> g)
      : cache(std::move(c)), id(i), gone(std::move(g)) {}
  ReaperMark(const ReaperMark&) = delete;
  ReaperMark& operator=(const ReaperMark&) = delete;
  std::weak_ptr<ConnectionCache> cache;
  std::uint64_t id;
  std::function<void(ConnectionCache&, std::uint64_t)> gone;
  ~ReaperMark() {
    // The callback locks the cache's mutex, so a mark must not be destroyed while that mutex is
    // held. Passing the id lets a late mark leave a newer timer's claim alone.
    if (auto c = cache.lock()) gone(*c, id);
  }
};

}  // namespace

namespace {

// In nanoseconds this is about 3.2e17, far below the 9.2e18 a signed 64-bit count holds, so adding
// it to a clock reading still fits.
constexpr ConnectionCache::Clock::duration kLongest = std::chrono::hours(24 * 365 * 10);

// Keys whose connections' resets were refused, remembered at most.
constexpr std::size_t kMaxRefused = 1024;

ReuseLimits Clamped(ReuseLimits limits) {
  // Only the upper end is bounded: zero and negative values pass through, because they switch a
  // limit or reuse itself off.
  for (auto* d : {&limits.idle_timeout, &limits.reauth_interval, &limits.max_lifetime}) *d = std::min(*d, kLongest);
  return limits;
}

}  // namespace

std::shared_ptr<ConnectionCache> ConnectionCache::New(ReuseLimits limits) {
  // make_shared cannot reach the private constructor. Shared ownership is required, since the
  // timers take weak_from_this().
  return std::shared_ptr<ConnectionCache>(new ConnectionCache(limits));
}

ConnectionCache::ConnectionCache(ReuseLimits limits) : limits_(Clamped(limits)) {}

void ConnectionCache::RefusedLocked(const Key& key) {
  // The set answers lookups and the deque remembers arrival order, so both must hold the same
  // keys. A key refused again keeps its old place: the 1025th distinct key pushes out the first
  // one added.
  if (!refused_.insert(key).second) return;
  refused_order_.push_back(key);
  if (refused_order_.size() > kMaxRefused) {
    refused_.erase(refused_order_.front());
    refused_order_.pop_front();
  }
}

ConnectionCache::~ConnectionCache() { Close(); }

ConnectionCache::Key ConnectionCache::KeyOf(const link::ConnectParams::Keywords& keywords) {
  // Keywords are hashed in iteration order, so the same pairs in another order would give another
  // key.
  std::string text;
  for (const auto& [k, v] : keywords) {
    Append(text, k);
    Append(text, v);
  }
  // One context per thread lets keys be computed without a lock.
  thread_local KeyedMac mac;
  Key key = mac.Of(text);
  OPENSSL_cleanse(text.data(), text.size());
  return key;
}

void ConnectionCache::Untrack(const Key& key) {
  // Serving the waiters can itself discard kept connections that are past their lifetime, which is
  // why a list is needed here.
  Closing closing;  // closed outside the lock
  std::lock_guard lock(mu_);
  UntrackLocked(key, closing);
}

void ConnectionCache::UntrackLocked(const Key& key, Closing& out) {
  auto it = slots_.find(key);
  if (it == slots_.end()) return;
  // The count drops first so that the waiters see the freed place, and the slot is erased last,
  // once they had their chance. `key` may refer to the map's own key, as when EvictOldestLocked
  // calls, so it must not be read after the erase.
  --it->second.opened;
  ServeLocked(key, out);
  EraseIfUnusedLocked(it);
}

void ConnectionCache::Refuse(const Key& key) {
  Closing closing;  // closed outside the lock
  std::lock_guard lock(mu_);
  RefusedLocked(key);
  auto it = slots_.find(key);
  if (it == slots_.end()) return;
  // No waiter needs serving afterwards: closing idle connections lowers `opened` and the idle
  // count alike, so the room stays the same. With a limit of 10, 10 opened and 3 idle, it is 0
  // free + 3 idle before and 3 free + 0 idle after.
  for (auto& idle : it->second.idle) closing.push_back(std::move(idle.conn));
  idle_total_ -= it->second.idle.size();
  it->second.opened -= static_cast<std::int64_t>(it->second.idle.size());
  it->second.idle.clear();
  EraseIfUnusedLocked(it);
}

void ConnectionCache::CountOpened(bool tls) {
  std::lock_guard lock(mu_);
  // A running total for Counts(), separate from a slot's `opened`, which rises and falls with the
  // connections it tracks.
  ++opened_;
  if (tls) ++opened_tls_;
}

void ConnectionCache::Give(const Key& key, std::unique_ptr<session::Connection> conn,
                           const asio::any_io_executor& reaper) {
  Closing closing;
  std::uint64_t arm = 0, watch = 0;
  Clock::time_point due;
  {
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    // Expiry runs before the lookup because it erases unused slots, and before the limits are
    // checked so that expired connections do not take up places.
    ExpireLocked(now, closing);
    auto it = slots_.find(key);
    const bool keep = !closed_ && Enabled() && it != slots_.end() && !refused_.contains(key) && conn->Reusable() &&
                      static_cast<std::int64_t>(it->second.idle.size()) < limits_.max_idle_per_key &&
                      it->second.proven && !PastLifetime(*conn, now);
    if (!keep) {
      closing.push_back(std::move(conn));
      UntrackLocked(key, closing);
    } else {
      // `now` was read under the lock, so appending keeps the deque oldest first, which expiry and
      // eviction rely on.
      it->second.idle.push_back({now, std::move(conn)});
      ++idle_total_;
      while (idle_total_ > limits_.max_idle_total) EvictOldestLocked(closing);
      // Looks the slot up again by key, because evicting may have erased the one `it` points at:
      // with `max_idle_total` 0, the connection just added goes at once. A waiter may also take
      // the connection here, hence the new check of the idle total below.
      ServeLocked(key, closing);
      if (reaper_id_ == 0 && idle_total_ > 0 && reaper) {
        // The id is claimed under the lock and the timer armed after it, so two threads giving
        // back at once cannot both arm one.
        arm = reaper_id_ = ++reaper_seq_;
        due = now + limits_.idle_timeout;
      }
      watch = ClaimWatchLocked(reaper);
    }
  }
  // Arming stays outside the lock because destroying a timer's mark locks the same mutex.
  if (arm != 0) ArmReaper(reaper, due, arm);
  if (watch != 0) ArmWatch(reaper, watch);
}

std::optional<ConnectionCache::Clock::time_point> ConnectionCache::ExpireLocked(Clock::time_point now, Closing& out,
                                                                                bool all) {
  std::optional<Clock::time_point> next;
  for (auto it = slots_.begin(); it != slots_.end();) {
    auto& idle = it->second.idle;
    // Checking the front is enough, as the deque is oldest first. With a timeout of 30 s and
    // connections idle since 0 s and 10 s, a call at 30 s takes the first and reports 40 s as the
    // next expiry.
    while (!idle.empty() && (all || idle.front().since + limits_.idle_timeout <= now)) {
      out.push_back(std::move(idle.front().conn));
      idle.pop_front();
      --idle_total_;
      --it->second.opened;
    }
    if (!idle.empty()) {
      const auto due = idle.front().since + limits_.idle_timeout;
      if (!next || due < *next) next = due;
    }
    // Erasing a slot also forgets its last login, so a later request for the key has to prove its
    // fields again.
    if (idle.empty() && it->second.opened <= 0 && it->second.waiting.empty()) {
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
  return next;
}

// Compares only the front of each slot, its oldest. `idle_total_` must equal the sum of all idle
// queues, since the loop in Give ends only because each call lowers it.
void ConnectionCache::EvictOldestLocked(Closing& out) {
  auto oldest = slots_.end();
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->second.idle.empty()) continue;
    if (oldest == slots_.end() || it->second.idle.front().since < oldest->second.idle.front().since) oldest = it;
  }
  if (oldest == slots_.end()) return;
  out.push_back(std::move(oldest->second.idle.front().conn));
  oldest->second.idle.pop_front();
  --idle_total_;
  UntrackLocked(oldest->first, out);
}

void ConnectionCache::ArmReaper(const asio::any_io_executor& ex, Clock::time_point due, std::uint64_t id) {
  auto timer = std::make_shared<asio::steady_timer>(ex, due);
  auto mark =
      std::make_shared<ReaperMark>(weak_from_this(), id, [](ConnectionCache& c, std::uint64_t i) { c.ReaperGone(i); });
  auto weak = weak_from_this();
  // The handler owns the timer and the mark, keeping both alive until it runs or is dropped, but
  // holds the cache weakly so that a pending timer does not prolong its life.
  timer->async_wait([timer, mark, weak, ex](const boost::system::error_code&) {
    if (auto self = weak.lock()) self->Reap(mark->id, ex);
  });
}

void ConnectionCache::Reap(std::uint64_t id, const asio::any_io_executor& ex) {
  Closing closing;
  std::optional<Clock::time_point> next;
  {
    std::lock_guard lock(mu_);
    // A timer whose id was replaced or cleared does nothing. The new id is set before this
    // handler's mark is destroyed, so ReaperGone finds a mismatch and leaves the next timer armed.
    if (reaper_id_ != id) return;
    next = ExpireLocked(Clock::now(), closing);
    reaper_id_ = next ? ++reaper_seq_ : 0;
    id = reaper_id_;
  }
  if (next) ArmReaper(ex, *next, id);
}

void ConnectionCache::ReaperGone(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (reaper_id_ == id) reaper_id_ = 0;
}

namespace {

constexpr auto kWatchEvery = std::chrono::seconds(1);
// The longest a reset may go unanswered: past it the server is taken as gone.
constexpr auto kResetBound = std::chrono::seconds(5);

}  // namespace

std::uint64_t ConnectionCache::ClaimWatchLocked(const asio::any_io_executor& ex) {
  if (watch_id_ != 0 || idle_total_ == 0 || !ex) return 0;
  // Watch ids come from the reaper's sequence but are compared only with `watch_id_`, so the two
  // timers do not disturb each other.
  return watch_id_ = ++reaper_seq_;
}

void ConnectionCache::ArmWatch(const asio::any_io_executor& ex, std::uint64_t id) {
  auto timer = std::make_shared<asio::steady_timer>(ex, kWatchEvery);
  auto mark =
      std::make_shared<ReaperMark>(weak_from_this(), id, [](ConnectionCache& c, std::uint64_t i) { c.WatchGone(i); });
  auto weak = weak_from_this();
  timer->async_wait([timer, mark, weak, ex](const boost::system::error_code&) {
    if (auto self = weak.lock()) self->Watch(mark->id, ex);
  });
}

void ConnectionCache::Watch(std::uint64_t id, const asio::any_io_executor& ex) {
  Closing closing;  // closed outside the lock
  {
    std::lock_guard lock(mu_);
    if (watch_id_ != id) return;
    DropDeadLocked(Clock::now(), closing);
    // Goes on at a fixed pace while anything is idle; otherwise 0 lets the next Give claim a
    // watch.
    watch_id_ = idle_total_ > 0 ? ++reaper_seq_ : 0;
    id = watch_id_;
  }
  if (id != 0) ArmWatch(ex, id);
}

void ConnectionCache::WatchGone(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (watch_id_ == id) watch_id_ = 0;
}

void ConnectionCache::DropDeadLocked(Clock::time_point now, Closing& out) {
  for (auto it = slots_.begin(); it != slots_.end();) {
    auto& idle = it->second.idle;
    // Every idle connection is visited, since any may die, not just the oldest. Alive is asked
    // first so that an answer already received counts before the time bound: an unanswered reset
    // is dropped at the first look more than 5 s after the give-back.
    for (auto i = idle.begin(); i != idle.end();) {
      // Alive reads what arrived without waiting: the reset's answer, a termination notice.
      const bool dead = !i->conn->Alive() || (i->conn->Resetting() && now - i->since > kResetBound);
      if (!dead) {
        ++i;
        continue;
      }
      // Must be asked before the connection is moved out. Remembering the key makes Give close its
      // later connections instead of keeping them.
      if (i->conn->ResetRefused()) RefusedLocked(it->first);
      out.push_back(std::move(i->conn));
      i = idle.erase(i);
      --idle_total_;
      --it->second.opened;
    }
    if (idle.empty() && it->second.opened <= 0) {
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectionCache::Close() {
  Closing closing;
  std::lock_guard lock(mu_);
  // Connections still lent out stay counted in their slots; this flag makes Give close them on
  // return. A second call finds nothing idle and is harmless.
  closed_ = true;
  ExpireLocked(Clock::now(), closing, true);
  // Connections close here, after the lock is released (declared first).
}

ReuseCounts ConnectionCache::Counts() const {
  std::lock_guard lock(mu_);
  // One lock gives a consistent snapshot. The values are positional and must follow the field
  // order of ReuseCounts.
  return {reused_, opened_, idle_total_, opened_tls_};
}

}  // namespace dbpg::postgres::driver::pooling

#pragma once
// Connections of each exact set of connection keywords, kept or in use. A
// request is admitted to what it needs at once (admission.hpp): live idle
// connections of its key (their sessions are reset before the next
// statement) and slots for new ones, at most `max_opened_per_key` in all per
// key; past that it waits its turn. Kept connections serve only while their
// key's last login is younger than `reauth_interval`; a connection comes back
// only when it is healthy, idle outside a transaction and younger than its
// lifetime. Connections idle longer than `idle_timeout` are closed by a timer
// on the event loop; past `max_idle_total` the oldest idle one is closed first.
// A connection comes back with its session reset under way; one whose reset
// fails or goes unanswered, or whose server ends it, is closed.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/link/connect_params.hpp"
#include "postgres/driver/pooling/admission.hpp"
#include "postgres/driver/session/connection.hpp"

namespace dbpg::postgres::driver::pooling {

// Durations past ten years count as ten years: no time arithmetic overflows.
struct ReuseLimits {
  std::int64_t max_idle_per_key = 10;    // zero or less: none kept
  std::int64_t max_opened_per_key = 10;  // zero or less: no limit
  // Zero or less turns reuse off: every operation opens its own connections.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
  std::size_t max_idle_total = 64;
  // A kept connection serves only within this long of its key's last login;
  // zero or less: every request logs in anew.
  std::chrono::steady_clock::duration reauth_interval = std::chrono::seconds(60);
  // A connection given back older than this, less a random part of up to a
  // tenth of it, is closed; zero or less: no limit.
  std::chrono::steady_clock::duration max_lifetime = std::chrono::seconds(1800);
};

struct ReuseCounts {
  std::uint64_t reused = 0;  // idle connections taken again
  std::uint64_t opened = 0;  // new connections
  std::size_t idle = 0;      // idle now

  std::uint64_t opened_tls = 0;  // new connections that use TLS
};

class ConnectionCache : public std::enable_shared_from_this<ConnectionCache> {
 public:
  using Key = std::string;
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<ConnectionCache> New(ReuseLimits limits = {});
  ~ConnectionCache();
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  // A keyed hash of the keywords under a random key of this process: equal
  // keywords give equal keys, and no key shows a password.
  static Key KeyOf(const link::ConnectParams::Keywords& keywords);

  // Admits a request to `need` connections of `key` (on `server`, host and
  // port) at once, waiting its turn within `ctx`; fails with
  // ConnectionLimitReached when ctx ends first. `fresh_only` takes no kept
  // connection. The caller checks the kept ones, resets their sessions, and
  // gives back what it does not use.
  boost::asio::awaitable<core::Result<Grant>> Admit(const core::Context& ctx, const Key& key, const std::string& server,
                                                    std::size_t need, bool fresh_only = false);
  // Slots of a grant that opened nothing.
  void ReleaseSlots(const Key& key, std::size_t slots);
  // A tracked connection was closed.
  void Untrack(const Key& key);
  // A new connection of `key` logged in.
  void Proven(const Key& key);
  // The server refused a login with the fields of `key`: their kept
  // connections are closed, and none is kept until a login succeeds again.
  void LoginRefused(const Key& key);
  // A login proving `key` ended without the server's answer: unless another
  // proved it meanwhile, no kept connection serves until a login succeeds.
  void Unproven(const Key& key);
  // Closes the idle connections to `server`, whatever their fields; how many.
  std::size_t CloseIdleOf(const std::string& server);
  // Gives a tracked connection back: kept idle when it may serve again and
  // the limits allow, closed otherwise. `reaper` runs the idle timer.
  void Give(const Key& key, std::unique_ptr<session::Connection> conn, const boost::asio::any_io_executor& reaper);

  void CountOpened(bool tls);

  // Connections of `key` cannot have their session wiped: none is kept any
  // more, the idle ones are closed.
  void Refuse(const Key& key);

  // Closes every idle connection; later ones are closed when given back.
  void Close();

  [[nodiscard]] ReuseCounts Counts() const;

 private:
  explicit ConnectionCache(ReuseLimits limits);

  struct Idle {
    Clock::time_point since;
    std::unique_ptr<session::Connection> conn;
  };
  struct Slot {
    std::int64_t opened = 0;                               // tracked: lent out, idle, or granted to be opened
    std::deque<Idle> idle;                                 // oldest first
    std::optional<Clock::time_point> proven;               // the last login; none after a refusal
    std::optional<Clock::time_point> proving;              // a proof granted and not yet answered
    std::string server;                                    // host and port
    std::deque<std::shared_ptr<AdmissionWaiter>> waiting;  // in line, first first
  };
  using Closing = std::vector<std::unique_ptr<session::Connection>>;

  bool Enabled() const { return limits_.idle_timeout > Clock::duration::zero() && limits_.max_idle_per_key > 0; }
  // Moves the idle connections past their time (or all) to `out`; the earliest next expiry.
  std::optional<Clock::time_point> ExpireLocked(Clock::time_point now, Closing& out, bool all = false);
  void EvictOldestLocked(Closing& out);
  void UntrackLocked(const Key& key, Closing& out);
  // Admits the waiters of `key` that its connections allow, in order.
  void ServeLocked(const Key& key, Closing& out);
  // The newest idle connection, preferring one of the few newest that was
  // last used on `loop`: a connection moves between loops only when that
  // loop has none (a move registers its socket anew).
  static std::unique_ptr<session::Connection> TakeNewestLocked(Slot& slot, const void* loop);
  // `loop`: the requester's event loop; kept connections last used there go first.
  bool TryGrantLocked(Slot& slot, std::size_t need, bool fresh_only, const void* loop, Closing& out, Grant& grant);
  bool StaleLocked(const Slot& slot, Clock::time_point now) const;
  // Whether this grant proves the fields with a new login (marks the proof under way).
  bool ProveLocked(Slot& slot, Clock::time_point now) const;
  bool PastLifetime(const session::Connection& conn, Clock::time_point now) const;
  // Closes the idle connections of `slot`.
  void CloseIdleLocked(Slot& slot, Closing& out);
  void EraseIfUnusedLocked(std::map<Key, Slot>::iterator it);
  void ArmReaper(const boost::asio::any_io_executor& ex, Clock::time_point due, std::uint64_t id);
  void Reap(std::uint64_t id, const boost::asio::any_io_executor& ex);
  void ReaperGone(std::uint64_t id);

  // Idle connections are looked at every second while there are any: one
  // whose server went away (a restart) or refused or left unanswered its
  // reset is closed, so that the idle count matches the server's.
  std::uint64_t ClaimWatchLocked(const boost::asio::any_io_executor& ex);
  void ArmWatch(const boost::asio::any_io_executor& ex, std::uint64_t id);
  void Watch(std::uint64_t id, const boost::asio::any_io_executor& ex);
  void WatchGone(std::uint64_t id);
  void DropDeadLocked(Clock::time_point now, Closing& out);
  // Remembers that the server refused the reset of `key`'s connections; the
  // oldest of many such keys is forgotten (its next connection is tried again).
  void RefusedLocked(const Key& key);

  mutable std::mutex mu_;
  const ReuseLimits limits_;
  std::map<Key, Slot> slots_;
  std::set<Key> refused_;
  std::deque<Key> refused_order_;  // oldest first
  std::size_t idle_total_ = 0;
  bool closed_ = false;
  std::uint64_t reaper_id_ = 0;  // the armed timer's id; 0: none armed
  std::uint64_t reaper_seq_ = 0;
  std::uint64_t watch_id_ = 0;  // the armed idle watch's id; 0: none armed
  std::uint64_t reused_ = 0;
  std::uint64_t opened_ = 0;
  std::uint64_t opened_tls_ = 0;
};

}  // namespace dbpg::postgres::driver::pooling

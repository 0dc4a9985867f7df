#pragma once
// Idle connections kept across requests, one list per exact set of connection
// keywords. A request takes a live idle connection of its key (its session is
// reset before the next statement) or opens one; a connection comes back only
// when it is healthy and idle outside a transaction. Per key at most
// `max_opened_per_key` connections are tracked: beyond that a request gets a
// connection of its own that is closed after use, so nobody ever waits.
// Connections idle longer than `idle_timeout` are closed by a timer on the
// event loop; past `max_idle_total` the oldest idle one is closed first.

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

#include "postgres/driver/connect_params.hpp"
#include "postgres/driver/connection.hpp"

namespace dbpg::postgres::driver {

struct ReuseLimits {
  std::int64_t max_idle_per_key = 10;    // zero or less: none kept
  std::int64_t max_opened_per_key = 10;  // zero or less: no limit
  // Zero or less turns reuse off: every operation opens its own connections.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
  std::size_t max_idle_total = 64;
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
  static Key KeyOf(const ConnectParams::Keywords& keywords);

  // Applies to what is given back from now on.
  void SetLimits(ReuseLimits limits);

  // A live idle connection of `key` (the newest), or null. Dead ones found on
  // the way are closed. The caller resets its session before use.
  std::unique_ptr<Connection> Take(const Key& key);

  // Counts a new connection of `key` against its limit; false when the key is
  // full or reuse is off (the connection is then its request's own).
  bool Track(const Key& key);
  // A tracked connection was closed.
  void Untrack(const Key& key);
  // Gives a tracked connection back: kept idle when it may serve again and
  // the limits allow, closed otherwise. `reaper` runs the idle timer.
  void Give(const Key& key, std::unique_ptr<Connection> conn, const boost::asio::any_io_executor& reaper);

  void CountOpened(bool tls);

  // Connections of `key` cannot have their session wiped: none is kept any
  // more, the idle ones are closed.
  void Refuse(const Key& key);

  // Closes every idle connection; later ones are closed when given back.
  void Close();

  [[nodiscard]] ReuseCounts Counts() const;

 private:
  explicit ConnectionCache(ReuseLimits limits) : limits_(limits) {}

  struct Idle {
    Clock::time_point since;
    std::unique_ptr<Connection> conn;
  };
  struct Slot {
    std::int64_t opened = 0;  // tracked: lent out or idle
    std::deque<Idle> idle;    // oldest first
  };
  using Closing = std::vector<std::unique_ptr<Connection>>;

  bool Enabled() const { return limits_.idle_timeout > Clock::duration::zero() && limits_.max_idle_per_key > 0; }
  // Moves the idle connections past their time (or all) to `out`; the earliest next expiry.
  std::optional<Clock::time_point> ExpireLocked(Clock::time_point now, Closing& out, bool all = false);
  void EvictOldestLocked(Closing& out);
  void UntrackLocked(const Key& key);
  void ArmReaper(const boost::asio::any_io_executor& ex, Clock::time_point due, std::uint64_t id);
  void Reap(std::uint64_t id, const boost::asio::any_io_executor& ex);
  void ReaperGone(std::uint64_t id);

  mutable std::mutex mu_;
  ReuseLimits limits_;
  std::map<Key, Slot> slots_;
  std::set<Key> refused_;
  std::size_t idle_total_ = 0;
  bool closed_ = false;
  std::uint64_t reaper_id_ = 0;  // the armed timer's id; 0: none armed
  std::uint64_t reaper_seq_ = 0;
  std::uint64_t reused_ = 0;
  std::uint64_t opened_ = 0;
  std::uint64_t opened_tls_ = 0;
};

// The process's cache, which the service's connection service uses.
std::shared_ptr<ConnectionCache> ProcessConnectionCache();

// Closes the process cache's idle connections (at shutdown).
void CloseIdleConnections();

}  // namespace dbpg::postgres::driver

#pragma once
// The reconnecting broker connection. It owns a thread on which every
// rabbitmq-c call runs: the thread watches the connection, dials again with
// the retry backoff when the broker drops it, tells subscribers about
// reconnections and closes, and runs the work that publishers post to it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "messaging/rabbitmq/session.hpp"
#include "remote/logger.hpp"

namespace dbpg::messaging::rabbitmq {

// The logger interface of this package: the context-aware methods of the system logger.
using Logger = remote::Logger;

struct LogParams {
  std::string ExchangeName;
  std::string Key;
};

struct LoggerConfig {
  std::shared_ptr<const rabbitmq::Logger> Logger;          // none: nothing is logged
  std::function<std::string(const LogParams&)> Formatter;  // of the publish success line; none: "{exchange key}"
};

// Dials the broker anew.
using ConnectionFactory = std::function<core::Result<std::unique_ptr<Session>>()>;

// Told once: the reconnection's error (none: success), or the close's error (none: graceful).
using Notify = std::function<void(const core::Error&)>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Starts the connection's thread. Without `session` (the broker did not
  // answer yet) the thread starts by reconnecting.
  static std::shared_ptr<Connection> New(std::unique_ptr<Session> session, ConnectionFactory factory,
                                         LoggerConfig logger);
  // Starts the thread, which dials at once; a failure of that first dial is
  // logged at error level as "di - provideRabbit Dial failed: <error>", then
  // the thread reconnects as after a drop.
  static std::shared_ptr<Connection> Dial(ConnectionFactory factory, LoggerConfig logger);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // One-shot subscriptions; every broadcast empties both lists. Callbacks
  // run on the connection's thread.
  void NotifyClose(Notify fn);
  void NotifyReconnect(Notify fn);

  // Connected, not reconnecting and not closed.
  [[nodiscard]] bool IsAlive() const;
  // Closes gracefully and ends the thread (waiting at most a few seconds).
  void Close();

  // Runs `job` on the connection's thread with the current session (null
  // while the broker is away, or after Close).
  void Post(std::function<void(Session*)> job);
  // Runs `job` like Post, once `delay` has passed.
  void PostAfter(std::chrono::steady_clock::duration delay, std::function<void(Session*)> job);
  // A reconnection waiting out its backoff dials at once (lines are waiting
  // to be sent before the process ends).
  void Hurry();
  // Increases with every new session; read on the connection's thread.
  [[nodiscard]] std::uint64_t Generation() const { return generation_.load(); }
  // A channel number of its own for each publisher.
  std::uint16_t NextChannel() { return static_cast<std::uint16_t>(next_channel_.fetch_add(1)); }

  [[nodiscard]] const LoggerConfig& loggerConfig() const { return logger_; }

 private:
  Connection(ConnectionFactory factory, LoggerConfig logger);

  void Run(std::unique_ptr<Session> session, bool dial_first);  // the connection's thread
  // Serves `session` until the broker drops it (its error) or Close (no error).
  core::Error Serve(Session& session);
  // Dials with the backoff until it works or Close; null after Close.
  std::unique_ptr<Session> Reconnect();
  // Waits `wait` (running posted jobs meanwhile); false when closed first.
  bool Sleep(std::chrono::steady_clock::duration wait);
  void RunJobs(Session* session);
  // Moves delayed jobs that are due to the job queue; the next due time.
  std::chrono::steady_clock::time_point TakeDueJobs();
  void Broadcast(bool reconnect, const core::Error& err);
  void Log(observability::Level level, std::string message) const;

  const ConnectionFactory factory_;
  const LoggerConfig logger_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> next_channel_{1};
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> hurry_{false};
  const int wake_fd_;  // eventfd: jobs posted or Close

  std::mutex mu_;  // guards the members below
  std::condition_variable cv_;
  std::deque<std::function<void(Session*)>> jobs_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void(Session*)>> delayed_;
  std::vector<Notify> notify_close_;
  std::vector<Notify> notify_reconnect_;
  bool finished_ = false;  // the thread has ended
};

// The maximum delay of the reconnection backoff.
inline constexpr std::chrono::seconds kReconnectMaxDelay{15};

}  // namespace dbpg::messaging::rabbitmq

/*
 * Keeps one broker session usable from many threads by confining it to a single detached thread.
 * That thread alternates between serving a live session and waiting to dial a new one; other
 * threads only queue jobs and subscriptions under mu_ or set atomic flags, then wake it. It blocks
 * in poll() while connected and on cv_ while disconnected, so a wake-up meant for both states has
 * to signal both. Each new session raises the generation, by which publishers notice that their
 * channel must be opened again.
 */
#include "messaging/rabbitmq/connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/duration_text.hpp"
#include "remote/tools/backoff.hpp"

namespace dbpg::messaging::rabbitmq {

using namespace std::chrono_literals;
using observability::Level;

namespace {

// How long a graceful Close waits for the thread.
constexpr auto kCloseWait = 5s;
// Work and the broker's frames are looked at at least this often (heartbeats).
constexpr auto kPollInterval = 1000ms;

// Reading an eventfd resets its counter to zero, so three posts in a row can cost one wake-up.
// Left unread, it would stay readable and poll() in Serve would return at once each time.
void Drain(int fd) {
  std::uint64_t n = 0;
  (void)!::read(fd, &n, sizeof n);
}

}  // namespace

Connection::Connection(ConnectionFactory factory, LoggerConfig logger)
    : factory_(std::move(factory)), logger_(std::move(logger)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Connection::~Connection() { ::close(wake_fd_); }

std::shared_ptr<Connection> Connection::New(std::unique_ptr<Session> session, ConnectionFactory factory,
                                            LoggerConfig logger) {
  std::shared_ptr<Connection> c(new Connection(std::move(factory), std::move(logger)));
  // A publisher starts at generation 0, meaning not prepared, so the first session must count as
  // 1.
  if (session) c->generation_ = 1;
  c->reconnecting_ = session == nullptr;
  // The thread keeps the connection alive until it ends.
  std::thread([c, s = std::move(session)]() mutable { c->Run(std::move(s), false); }).detach();
  return c;
}

std::shared_ptr<Connection> Connection::Dial(ConnectionFactory factory, LoggerConfig logger) {
  std::shared_ptr<Connection> c(new Connection(std::move(factory), std::move(logger)));
  c->reconnecting_ = true;
  std::thread([c]() { c->Run(nullptr, true); }).detach();
  return c;
}

void Connection::Log(Level level, std::string message) const {
  if (logger_.Logger) logger_.Logger->Log(core::Context{}, level, std::move(message));
}

void Connection::NotifyClose(Notify fn) {
  std::lock_guard lock(mu_);
  notify_close_.push_back(std::move(fn));
}

void Connection::NotifyReconnect(Notify fn) {
  std::lock_guard lock(mu_);
  notify_reconnect_.push_back(std::move(fn));
}

bool Connection::IsAlive() const { return !reconnecting_.load() && !closed_.load(); }

void Connection::Post(std::function<void(Session*)> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  cv_.notify_all();
}

void Connection::PostAfter(std::chrono::steady_clock::duration delay, std::function<void(Session*)> job) {
  {
    std::lock_guard lock(mu_);
    // A multimap keeps two jobs with the same due time, in the order they were added.
    delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);  // the thread looks at the new due time
  cv_.notify_all();
}

void Connection::Hurry() {
  // The flag stays up until Sleep consumes it, so a call made while connected cuts short the next
  // backoff wait.
  hurry_ = true;
  cv_.notify_all();
}

std::chrono::steady_clock::time_point Connection::TakeDueJobs() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  while (!delayed_.empty() && delayed_.begin()->first <= now) {
    jobs_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
  // The maximum time point stands for "nothing delayed"; Serve tests for it before doing
  // arithmetic, and Sleep's min() ignores it.
  return delayed_.empty() ? std::chrono::steady_clock::time_point::max() : delayed_.begin()->first;
}

void Connection::Close() {
  // Only the first caller waits; later ones return at once. A job or callback must not call this:
  // finished_ is set by the very thread it would block, so the full wait would pass.
  if (closed_.exchange(true)) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  std::unique_lock lock(mu_);
  cv_.notify_all();
  cv_.wait_for(lock, kCloseWait, [&] { return finished_; });
}

void Connection::RunJobs(Session* session) {
  for (;;) {
    std::function<void(Session*)> job;
    {
      std::lock_guard lock(mu_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so a job may post another one, which this same loop then picks up.
    job(session);
  }
}

void Connection::Broadcast(bool reconnect, const core::Error& err) {
  std::vector<Notify> taken;
  {
    std::lock_guard lock(mu_);
    taken = std::move(reconnect ? notify_reconnect_ : notify_close_);
    notify_close_.clear();
    notify_reconnect_.clear();
  }
  Log(Level::Info,
      reconnect ? "tools rabbitmq Connection broadcastReconnect" : "tools rabbitmq Connection broadcastClose");
  // The lock is released by now, so a callback can subscribe again; it lands in the emptied lists
  // and waits for the next broadcast.
  for (auto& fn : taken) fn(err);
}

core::Error Connection::Serve(Session& session) {
  while (!closed_.load()) {
    const auto next_due = TakeDueJobs();
    RunJobs(&session);
    // Polled without waiting before the thread blocks, since rabbitmq-c can hold frames it has
    // already read, which the socket no longer signals.
    if (auto r = session.Poll(0ms); !r) return r.error();
    pollfd fds[2] = {{session.Fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval);
    if (next_due != std::chrono::steady_clock::time_point::max()) {
      // Rounded up so that a remainder below 1 ms does not become a zero timeout and a busy loop:
      // 250.3 ms gives 251, 8 s is cut to 1000, an overdue job gives 0.
      timeout = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(next_due - std::chrono::steady_clock::now()),
                           0ms, timeout);
    }
    if (::poll(fds, 2, static_cast<int>(timeout.count())) > 0 && (fds[1].revents & POLLIN) != 0) Drain(wake_fd_);
  }
  return {};
}

bool Connection::Sleep(std::chrono::steady_clock::duration wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!closed_.load()) {
    if (hurry_.exchange(false)) return true;
    const auto next_due = TakeDueJobs();
    RunJobs(nullptr);  // publishes fail at once while the broker is away
    std::unique_lock lock(mu_);
    // The wait ends at the deadline or the next delayed job, whichever is earlier. With 10 s to
    // wait and a job due in 3 s, it wakes after 3 s, runs the job and waits the remaining 7 s, as
    // `until` is fixed.
    if (cv_.wait_until(lock, std::min(until, next_due),
                       [&] { return closed_.load() || hurry_.load() || !jobs_.empty(); })) {
      continue;
    }
    if (std::chrono::steady_clock::now() < until) continue;  // a delayed job is due
    return !closed_.load();
  }
  return false;
}

std::unique_ptr<Session> Connection::Reconnect() {
  for (int attempts = 0;; ++attempts) {
    const auto wait = remote::tools::SigmoidDelay(static_cast<double>(kReconnectMaxDelay.count()), attempts);
    Log(Level::Info, fmt::format("Retrying in {}\n", core::DurationText(wait)));
    // The wait comes before every dial, including the first after a loss, and the attempt count
    // starts again from 0 with each loss.
    if (!Sleep(wait)) return nullptr;
    auto session = factory_();
    if (session) return std::move(*session);
    Log(Level::Info, "tools rabbitmq Connection attemptReconnect connectionFactory failed: " + session.error().What());
  }
}

void Connection::Run(std::unique_ptr<Session> session, bool dial_first) {
  if (dial_first) {
    if (auto first = factory_(); first) {
      session = std::move(*first);
      // No broadcast is needed here: jobs posted during the dial are still queued and Serve runs
      // them with this session.
      generation_ = 1;
      reconnecting_ = false;
    } else {
      Log(Level::Error, "di - provideRabbit Dial failed: " + first.error().What());
    }
  }
  while (!closed_.load()) {
    if (session) {
      Log(Level::Info, "tools rabbitmq Connection watchReconnect start");
      core::Error lost = Serve(*session);
      if (closed_.load()) break;
      reconnecting_ = true;
      session.reset();
      Log(Level::Warning, "tools rabbitmq Connection watchReconnect NotifyClose failed: " + lost.What());
    }
    session = Reconnect();
    if (!session) break;
    // Raised before the broadcast, so that the preparations it sets off compare against the new
    // session's number.
    ++generation_;
    reconnecting_ = false;
    Log(Level::Info, "tools rabbitmq Connection attemptReconnect reconnected successfully");
    Broadcast(true, {});
  }
  if (session) {
    if (auto r = session->Close(); !r) {
      Log(Level::Error, "tools rabbitmq Connection Close Close failed: " + r.error().What());
    }
    session.reset();
  }
  // Jobs still queued get a null session, so that callers waiting on their results are answered.
  RunJobs(nullptr);
  Broadcast(false, {});
  std::lock_guard lock(mu_);
  // Set last and under the lock, so a waiting Close cannot miss it and returns only after the
  // session is closed and subscribers are told.
  finished_ = true;
  cv_.notify_all();
}

}  // namespace dbpg::messaging::rabbitmq

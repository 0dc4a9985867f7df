/*
 * Publishes to one exchange over a channel that is rebuilt for each new broker session. Callers on
 * other threads post a job to the connection's thread and wait for its result, while code already
 * on that thread publishes directly. The channel counts as ready when ready_generation_ equals the
 * connection's generation, so a reconnection makes it stale without any message. Preparation can
 * be set off by creation, a reconnection, a publish or a timed retry; the generation check and
 * retry_pending_ keep these from preparing the same session twice. Once conn_closed_ is set, it is
 * never cleared.
 */
#include "messaging/rabbitmq/publisher.hpp"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/duration_text.hpp"
#include "remote/tools/backoff.hpp"

namespace dbpg::messaging::rabbitmq {

using namespace std::chrono_literals;
using observability::Level;

namespace {

// A publish that the connection's thread has not taken up after this long
// (it is dialling) counts as failed.
constexpr auto kHandOverWait = 15s;

// Sleeps `wait` unless ctx ends first (then false).
bool SleepUnlessDone(const core::Context& ctx, std::chrono::steady_clock::duration wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (ctx.Done()) return false;
    // Sleeps in slices of at most 50 ms, so the end of ctx is noticed soon even in a long wait.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(50ms, until - std::chrono::steady_clock::now()));
  }
  return !ctx.Done();
}

}  // namespace

PublisherOption PublisherWithLogger(LoggerConfig cfg) {
  return [cfg = std::move(cfg)](PublisherOptions& o) { o.loggerCfg = cfg; };
}

PublisherOption PublisherWithRetries() {
  return [](PublisherOptions& o) { o.retryPublish = true; };
}

PublisherOption PublisherWithQueue(QueueParams queue, std::string binding_key) {
  return [queue = std::move(queue), key = std::move(binding_key)](PublisherOptions& o) {
    o.declareQueue = true;
    o.queueParams = queue;
    o.bindingKey = key;
  };
}

// The channel number is taken once and used again on every session. It is read through conn_,
// which is declared and so initialised first; the parameter has been moved from by then.
Publisher::Publisher(std::shared_ptr<Connection> conn, PublisherOptions options, ExchangeParams exchange)
    : conn_(std::move(conn)),
      options_(std::move(options)),
      exchange_(std::move(exchange)),
      channel_(conn_->NextChannel()) {}

std::shared_ptr<Publisher> Publisher::New(std::shared_ptr<Connection> conn, const std::vector<PublisherOption>& options,
                                          ExchangeParams exchange) {
  PublisherOptions o;
  // Set before the options run, so PublisherWithLogger can replace it, also with no logger, which
  // turns logging off.
  o.loggerCfg.Logger = remote::DefaultLogger();
  for (const auto& apply : options) apply(o);
  std::shared_ptr<Publisher> p(new Publisher(std::move(conn), std::move(o), std::move(exchange)));
  // Needs the shared_ptr to exist, since weak_from_this() is empty in the constructor. Subscribing
  // before posting also matters: if the job finds no session, the reconnection that follows is
  // sure to be heard.
  p->Watch();
  // Prepared on the connection's thread; while the broker is away the next reconnection does it.
  p->conn_->Post([p](Session* s) {
    if (s != nullptr) p->Prepare(s, false);
  });
  return p;
}

void Publisher::Log(const core::Context& ctx, Level level, std::string message) const {
  if (options_.loggerCfg.Logger) options_.loggerCfg.Logger->Log(ctx, level, std::move(message));
}

void Publisher::Die() { conn_closed_ = true; }

void Publisher::Watch() {
  // The subscriptions hold the publisher weakly, so they do not keep it alive after its owners let
  // go.
  std::weak_ptr<Publisher> weak = weak_from_this();
  conn_->NotifyReconnect([weak](const core::Error& err) {
    auto p = weak.lock();
    if (!p || p->Dead()) return;
    if (err) {
      p->Log({}, Level::Error, "tools rabbitmq Publisher watchReconnect NotifyReconnect failed: " + err.What());
      p->Die();
      return;
    }
    // The broadcast has emptied both lists, so both subscriptions are made again. The callback
    // receives no session, hence the posted job that prepares the channel.
    p->Watch();
    p->conn_->Post([p](Session* s) {
      if (s != nullptr) p->Prepare(s, true);
    });
  });
  conn_->NotifyClose([weak](const core::Error& err) {
    auto p = weak.lock();
    if (!p || p->Dead()) return;
    if (err) p->Log({}, Level::Error, "tools rabbitmq Publisher watchReconnect NotifyClose failed: " + err.What());
    p->Die();
  });
}

core::Result<void> Publisher::PrepareChannel(Session& s) {
  if (auto r = s.OpenChannel(channel_); !r) {
    return core::Fail(r.error()
                          .Wrap("tools rabbitmq Publisher newChannel Channel failed")
                          .Wrap("tools rabbitmq Publisher prepareChannelAndTransport newChannel failed"));
  }
  // Called on the spot, so that each early return inside passes through the one outer wrap below.
  auto declared = [&]() -> core::Result<void> {
    if (auto r = s.ExchangeDeclare(channel_, exchange_); !r) {
      return core::Fail(r.error().Wrap("tools rabbitmq Publisher declareAndBind ExchangeDeclare failed"));
    }
    if (!options_.declareQueue) return {};
    auto queue = s.QueueDeclare(channel_, options_.queueParams);
    if (!queue) return core::Fail(queue.error().Wrap("tools rabbitmq Publisher declareAndBind QueueDeclare failed"));
    // Binds the queue QueueDeclare returned, not the one in queueParams: in AMQP the broker
    // chooses the name when an empty one is declared.
    if (auto r = s.QueueBind(channel_, *queue, exchange_.Name, options_.bindingKey); !r) {
      return core::Fail(r.error().Wrap("tools rabbitmq Publisher declareAndBind QueueBind failed"));
    }
    return {};
  }();
  if (!declared) {
    return core::Fail(
        declared.error().Wrap("tools rabbitmq Publisher prepareChannelAndTransport declareAndBind failed"));
  }
  return {};
}

void Publisher::Prepare(Session* s, bool after_reconnect) {
  if (Dead() || retry_pending_) return;  // a refused preparation is tried again by its retry only
  if (ready_generation_ == conn_->Generation()) {
    // A publish on the new connection got here first.
    if (after_reconnect) Log({}, Level::Info, "tools rabbitmq Publisher watchReconnect reconnected successfully");
    return;
  }
  if (auto r = PrepareChannel(*s); !r) {
    RetryPrepare(r.error());
    return;
  }
  prepare_failures_ = 0;
  // Recorded only after the whole preparation has succeeded, so a half-prepared channel never
  // counts as ready.
  ready_generation_ = conn_->Generation();
  if (after_reconnect) Log({}, Level::Info, "tools rabbitmq Publisher watchReconnect reconnected successfully");
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mu_);
    // Copied rather than moved, because the callbacks run after each preparation, and called
    // without the lock so that they may use OnReady themselves.
    ready = on_ready_;
  }
  for (auto& fn : ready) fn();
}

// The broker refused the channel or the exchange (an exchange of that name
// with other properties, missing rights): it may be put right while we run,
// so the publisher tries again with the connection's backoff and lines wait.
void Publisher::RetryPrepare(const core::Error& err) {
  // The first failure waits as attempt 0, the next as attempt 1; a successful preparation starts
  // the count again.
  const auto wait = remote::tools::SigmoidDelay(static_cast<double>(kReconnectMaxDelay.count()), prepare_failures_++);
  Log({}, Level::Error,
      fmt::format("tools rabbitmq Publisher prepareChannelAndTransport failed: {}; retrying in {}", err.What(),
                  core::DurationText(wait)));
  retry_pending_ = true;
  std::weak_ptr<Publisher> weak = weak_from_this();
  conn_->PostAfter(wait, [weak](Session* s) {
    auto p = weak.lock();
    if (!p) return;
    // Cleared before Prepare, which returns at once while it is set, and also without a session,
    // or the next reconnection could not prepare the channel.
    p->retry_pending_ = false;
    // While the broker is away the reconnection prepares the channel anew.
    if (s != nullptr) p->Prepare(s, false);
  });
}

void Publisher::OnReady(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // A channel that is already ready does not set off `fn` now; its first call follows the next
  // preparation.
  on_ready_.push_back(std::move(fn));
}

// Works directly on the session because posting and waiting here would block the thread that has
// to run the job. It neither retries, logs the publish nor counts towards Broken().
core::Result<void> Publisher::PublishHere(Session* s, std::string_view key, std::string_view body) {
  if (Dead()) return core::Fail("publisher closed");
  if (s == nullptr) return core::Fail("connection not open");
  if (ready_generation_ != conn_->Generation()) Prepare(s, false);
  // Prepare reports nothing back, so the generation is compared again to learn whether it worked.
  if (ready_generation_ != conn_->Generation()) return core::Fail("channel not open");
  if (!s->ChannelOpen(channel_)) {
    // With a session present the generation is at least 1, so 0 never matches and Prepare cannot
    // take its early exit.
    ready_generation_ = 0;  // the broker closed the channel: open it again
    Prepare(s, false);
    if (ready_generation_ != conn_->Generation()) return core::Fail("channel not open");
  }
  return s->Publish(channel_, exchange_.Name, key, false, false, body);
}

core::Result<void> Publisher::PublishOnce(const core::Context& ctx, std::string_view key, bool mandatory,
                                          bool immediate, const std::string& body) {
  if (Dead()) return core::Fail("publisher closed");
  auto done = std::make_shared<std::promise<core::Result<void>>>();
  auto result = done->get_future();
  // The job may run after the caller has given up, so it owns all it uses: the publisher, the
  // promise and copies of key and body.
  conn_->Post([self = shared_from_this(), done, key = std::string(key), mandatory, immediate, body](Session* s) {
    if (s == nullptr) return done->set_value(core::Fail("connection not open"));
    if (self->ready_generation_ != self->conn_->Generation()) self->Prepare(s, false);
    if (self->ready_generation_ != self->conn_->Generation() || !s->ChannelOpen(self->channel_)) {
      return done->set_value(core::Fail("channel/connection is not open"));
    }
    done->set_value(s->Publish(self->channel_, self->exchange_.Name, key, mandatory, immediate, body));
  });
  const auto until = std::chrono::steady_clock::now() + kHandOverWait;
  // Returns as soon as the result is there; the 50 ms only bound how late the end of ctx or the 15
  // s limit is noticed.
  while (result.wait_for(50ms) != std::future_status::ready) {
    if (ctx.Done()) return core::Fail(ctx.Err());
    if (std::chrono::steady_clock::now() > until) return core::Fail("connection busy");
  }
  return result.get();
}

core::Result<void> Publisher::Publish(const core::Context& ctx, std::string_view key, bool mandatory, bool immediate,
                                      std::string body) {
  for (int attempts = 0;; ++attempts) {
    auto r = PublishOnce(ctx, key, mandatory, immediate, body);
    if (r) {
      consecutive_errors_ = 0;
      const LogParams params{exchange_.Name, std::string(key)};
      // Without a formatter, exchange "logstash" and key "app" give "{logstash app}"; the doubled
      // braces are fmt's escapes.
      Log(ctx, Level::Info,
          options_.loggerCfg.Formatter ? options_.loggerCfg.Formatter(params)
                                       : fmt::format("{{{} {}}}", params.ExchangeName, params.Key));
      return {};
    }
    Log(ctx, Level::Warning, "tools rabbitmq Publisher Publish failed: " + r.error().What());
    // Counts attempts, not calls, and is shared by all callers: the 11th failure in a row makes
    // Broken() true, even within a single retrying call. Any success resets it.
    ++consecutive_errors_;
    // Checked after each failure, so closing the publisher also ends a retry loop running in
    // another thread.
    if (!options_.retryPublish || Dead()) {
      return core::Fail(r.error().Wrap("tools rabbitmq Publisher Publish retryPublish failed"));
    }
    const auto wait = remote::tools::SigmoidDelay(static_cast<double>(options_.maxTimeout.count()), attempts);
    Log(ctx, Level::Info, fmt::format("Retrying in {}\n", core::DurationText(wait)));
    if (!SleepUnlessDone(ctx, wait)) {
      return core::Fail(ctx.Err()
                            .Wrap("tools sigmoidBackoff BackoffRetry Done failed")
                            .Wrap("tools rabbitmq Publish BackoffRetry failed"));
    }
  }
}

core::Result<void> Publisher::Close() {
  // A second call, or one after the connection has closed for good, succeeds at once.
  if (conn_closed_.exchange(true)) return {};
  auto done = std::make_shared<std::promise<core::Result<void>>>();
  auto result = done->get_future();
  // Jobs run in order, so publishes queued earlier go first. Called on the connection's thread,
  // this would block the job it waits for until the wait runs out.
  conn_->Post([self = shared_from_this(), done](Session* s) {
    if (s == nullptr || !s->ChannelOpen(self->channel_)) return done->set_value(core::Result<void>{});
    done->set_value(s->CloseChannel(self->channel_));
  });
  // A busy thread is no error: the job keeps the publisher alive and can close the channel later.
  if (result.wait_for(kHandOverWait) != std::future_status::ready) return {};
  if (auto r = result.get(); !r) return core::Fail(r.error().Wrap("rabbitmq Publisher Close Close failed"));
  return {};
}

}  // namespace dbpg::messaging::rabbitmq

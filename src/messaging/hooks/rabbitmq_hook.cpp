#include "messaging/hooks/rabbitmq_hook.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>

#include "observability/dropped_lines.hpp"
#include "observability/exit_flush.hpp"

namespace dbpg::messaging::hooks {

namespace {

// Lines handed over per turn of the connection's thread.
constexpr std::size_t kBatch = 256;
// How often a flush before exit looks again (and asks the connection to dial).
constexpr auto kFlushPoll = std::chrono::milliseconds(200);

}  // namespace

struct RabbitmqHook::Shipper : observability::PendingOutput, std::enable_shared_from_this<Shipper> {
  std::shared_ptr<logs_producer::LogsPublisher> publisher;
  std::string key;
  BacklogLimits limits;

  mutable std::mutex mu;
  std::deque<observability::LinePtr> backlog;
  std::size_t bytes = 0;
  bool scheduled = false;           // a drain is posted to the connection's thread
  bool stalled = false;             // the last drain failed: wait for the channel to be ready again
  bool dropping = false;            // an outage has been announced and has not ended
  std::size_t sending = 0;          // lines taken by the running drain
  std::condition_variable drained;  // a drain ended

  rabbitmq::Publisher& Pub() const { return *publisher->Publisher(); }

  void Offer(observability::LinePtr line) {
    if (Pub().Dead()) {
      observability::CountDroppedLines(observability::kOutputBroker, observability::kReasonBrokerClosed);
      return;
    }
    std::size_t dropped = 0;
    bool announce = false, schedule = false;
    {
      std::lock_guard lock(mu);
      bytes += line->size();
      backlog.push_back(std::move(line));
      while (backlog.size() > limits.max_lines || bytes > limits.max_bytes) {
        bytes -= backlog.front()->size();
        backlog.pop_front();
        ++dropped;
      }
      if (dropped > 0) {
        announce = !dropping;
        dropping = true;
      }
      schedule = !scheduled && !stalled;
      scheduled = scheduled || schedule;
    }
    if (dropped > 0) {
      observability::CountDroppedLines(observability::kOutputBroker, observability::kReasonBacklogFull, dropped);
    }
    if (announce) observability::AnnounceDropping(observability::kOutputBroker, observability::kReasonBacklogFull);
    if (schedule) Schedule();
  }

  void Schedule() {
    Pub().Conn()->Post([self = shared_from_this()](rabbitmq::Session* s) { self->Drain(s); });
  }

  // On the connection's thread, when the channel is ready again.
  void Ready() {
    bool schedule = false;
    {
      std::lock_guard lock(mu);
      stalled = false;
      schedule = !scheduled && !backlog.empty();
      scheduled = scheduled || schedule;
    }
    if (schedule) Schedule();
  }

  // On the connection's thread: sends the backlog in order until it is empty
  // or the broker fails; unsent lines stay at its front.
  void Drain(rabbitmq::Session* s) {
    for (;;) {
      std::deque<observability::LinePtr> batch;
      {
        std::lock_guard lock(mu);
        sending = 0;
        if (backlog.empty()) {
          scheduled = false;
          dropping = false;  // everything kept has been sent: the outage is over
          drained.notify_all();
          return;
        }
        const std::size_t n = std::min(kBatch, backlog.size());
        sending = n;
        for (std::size_t i = 0; i < n; ++i) {
          bytes -= backlog.front()->size();
          batch.push_back(std::move(backlog.front()));
          backlog.pop_front();
        }
      }
      while (!batch.empty()) {
        if (!Pub().PublishHere(s, key, *batch.front())) break;
        batch.pop_front();
      }
      if (batch.empty()) continue;
      std::lock_guard lock(mu);
      sending = 0;
      drained.notify_all();
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        bytes += (*it)->size();
        backlog.push_front(std::move(*it));
      }
      scheduled = false;
      stalled = !Pub().Dead();
      if (Pub().Dead()) {
        observability::CountDroppedLines(observability::kOutputBroker, observability::kReasonBrokerClosed,
                                         backlog.size());
        backlog.clear();
        bytes = 0;
      }
      return;
    }
  }

  // Before exit: a reconnection waiting out its backoff dials now, and the
  // backlog is sent until it is empty or `deadline` passes.
  void FlushBeforeExit(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mu);
    while (!(backlog.empty() && sending == 0) && !Pub().Dead() && std::chrono::steady_clock::now() < deadline) {
      const bool schedule = !scheduled && !backlog.empty();
      scheduled = scheduled || schedule;
      stalled = stalled && !schedule;
      lock.unlock();
      Pub().Conn()->Hurry();
      if (schedule) Schedule();
      lock.lock();
      drained.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kFlushPoll));
    }
    const std::size_t left = backlog.size() + sending;
    if (left == 0) return;
    lock.unlock();
    observability::CountDroppedLines(observability::kOutputBroker, observability::kReasonExit, left);
    if (!reported.exchange(true)) observability::ReportUnsentAtExit(observability::kOutputBroker, left);
  }

  std::atomic<bool> reported{false};
};

RabbitmqHook::RabbitmqHook(std::shared_ptr<logs_producer::LogsPublisher> publisher, std::string key,
                           BacklogLimits limits)
    : shipper_(std::make_shared<Shipper>()) {
  shipper_->publisher = std::move(publisher);
  shipper_->key = std::move(key);
  shipper_->limits = limits;
  observability::TrackPendingOutput(shipper_);
  std::weak_ptr<Shipper> weak = shipper_;
  shipper_->Pub().OnReady([weak] {
    if (auto s = weak.lock()) s->Ready();
  });
}

RabbitmqHook::~RabbitmqHook() = default;

core::Result<void> RabbitmqHook::Fire(const observability::Entry& entry) {
  if (entry.context.HasValue(observability::kLogsDisableKey)) return {};
  auto line = observability::EntryLine(entry);
  if (!line) return core::Fail(line.error().Wrap("logs RabbitmqHook Fire Format failed"));
  shipper_->Offer(std::move(*line));
  return {};
}

std::size_t RabbitmqHook::Pending() const {
  std::lock_guard lock(shipper_->mu);
  return shipper_->backlog.size();
}

std::string RoutingKey(std::string_view service_name) { return fmt::format("logstash.{}.system", service_name); }

}  // namespace dbpg::messaging::hooks

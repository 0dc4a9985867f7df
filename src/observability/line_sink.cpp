/*
 * Passes formatted lines from logging threads to a detached writer thread through a bounded queue.
 * Offer adds a line under the mutex of State; Run takes it out and writes it with the mutex
 * released. The sink and its thread share ownership of State, so either may end first. Flushing
 * compares two running counters instead of testing for an empty queue, because the line being
 * written has already left it. A process-wide list of weak pointers lets FlushAllSinks reach the
 * live states.
 */
#include "observability/line_sink.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "observability/dropped_lines.hpp"
#include "observability/exit_flush.hpp"
#include "observability/logger_core.hpp"

namespace dbpg::observability {

using namespace std::chrono_literals;

struct LineSink::State {
  std::string output;
  WriteFn write;
  SinkLimits limits;

  std::mutex mu;
  std::condition_variable wake;     // lines queued or stop
  std::condition_variable written;  // a line left the queue
  std::deque<LinePtr> queue;
  std::size_t bytes = 0;
  std::uint64_t queued = 0;   // lines ever queued
  std::uint64_t handled = 0;  // lines ever written (or failed)
  bool stop = false;
  bool dropping = false;  // an outage has been announced and has not ended

  void Run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      // An empty queue here means `stop` was set; lines still queued at that point are written
      // before the thread ends.
      if (queue.empty()) return;
      LinePtr line = std::move(queue.front());
      queue.pop_front();
      bytes -= line->size();
      lock.unlock();
      if (auto r = write(*line); !r) {
        (void)WriteAll(STDERR_FILENO, "Failed to fire hook: " + r.error().What() + "\n");
        CountDroppedLines(output, kReasonWriteError);
      }
      line.reset();
      lock.lock();
      // Failed writes count too, or a flush would wait until its deadline for a line that is
      // already gone.
      ++handled;
      if (queue.empty()) dropping = false;  // caught up: the outage is over
      written.notify_all();
    }
  }

  // The target is fixed at the call: with 12 queued and 9 handled it waits for three more, and
  // lines queued later do not prolong the wait.
  bool WaitHandled(std::unique_lock<std::mutex>& lock, std::uint64_t target,
                   std::chrono::steady_clock::time_point deadline) {
    return written.wait_until(lock, deadline, [&] { return handled >= target; });
  }
};

namespace {

struct LiveSinks {
  std::mutex mu;
  std::vector<std::weak_ptr<LineSink::State>> sinks;
};

// Never destroyed: sinks may be flushed during static teardown.
LiveSinks& Live() {
  static LiveSinks* live = new LiveSinks();
  return *live;
}

void Track(const std::shared_ptr<LineSink::State>& state) {
  // Lines logged just before the process ends still reach their outputs.
  FlushBeforeExitAtExit();
  auto& live = Live();
  std::lock_guard lock(live.mu);
  std::erase_if(live.sinks, [](const auto& w) { return w.expired(); });
  live.sinks.push_back(state);
}

}  // namespace

LineSink::LineSink(std::string output, WriteFn write, SinkLimits limits) : state_(std::make_shared<State>()) {
  state_->output = std::move(output);
  state_->write = std::move(write);
  state_->limits = limits;
  // The thread holds the state, not `this`, so it can go on after the sink is destroyed.
  std::thread([s = state_] { s->Run(); }).detach();
  Track(state_);
}

LineSink::~LineSink() {
  Flush(std::chrono::steady_clock::now() + 1s);
  std::lock_guard lock(state_->mu);
  state_->stop = true;
  state_->wake.notify_one();
}

bool LineSink::Offer(LinePtr line, bool keep) {
  bool announce = false;
  {
    std::unique_lock lock(state_->mu);
    auto fits = [&] {
      return state_->queue.size() < state_->limits.max_lines &&
             state_->bytes + line->size() <= state_->limits.max_bytes;
    };
    // Waiting releases the mutex, so the writer can make room. A line longer than max_bytes never
    // fits, even in an empty queue.
    if (keep && !fits()) state_->written.wait_for(lock, 1s, fits);
    if (fits()) {
      state_->bytes += line->size();
      state_->queue.push_back(std::move(line));
      ++state_->queued;
      state_->wake.notify_one();
      return true;
    }
    // Only the first drop of an outage is announced; Run clears the flag once the queue is empty.
    announce = !state_->dropping;
    state_->dropping = true;
  }
  // Done after the mutex is released: an announcement that logs may come back to Offer, and `mu`
  // is not recursive.
  CountDroppedLines(state_->output, kReasonQueueFull);
  if (announce) AnnounceDropping(state_->output, kReasonQueueFull);
  return false;
}

bool LineSink::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mu);
  return state_->WaitHandled(lock, state_->queued, deadline);
}

void FlushAllSinks(std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<LineSink::State>> sinks;
  {
    auto& live = Live();
    std::lock_guard lock(live.mu);
    for (const auto& w : live.sinks) {
      if (auto s = w.lock()) sinks.push_back(std::move(s));
    }
  }
  // One deadline serves all sinks: if the first takes 300 of 500 ms, the others share the
  // remaining 200.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (const auto& s : sinks) {
    std::unique_lock lock(s->mu);
    s->WaitHandled(lock, s->queued, deadline);
  }
}

}  // namespace dbpg::observability

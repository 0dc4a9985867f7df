#include "core/keyed_workers.hpp"

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace dbpg::core {

struct KeyedWorkers::State {
  struct Job {
    JobId id;
    std::string key;
    std::function<void()> run;
  };

  explicit State(std::size_t per_key) : per_key(per_key) {}

  // The first queued job whose key has room, taken out and counted as running.
  std::optional<Job> TakeLocked() {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      auto& running_now = running[it->key];
      if (running_now >= per_key) continue;
      ++running_now;
      Job job = std::move(*it);
      queue.erase(it);
      return job;
    }
    return std::nullopt;
  }

  void Work() {
    std::unique_lock lock(mu);
    while (!stopped) {
      auto job = TakeLocked();
      if (!job) {
        changed.wait(lock);
        continue;
      }
      lock.unlock();
      job->run();
      const std::string key = std::move(job->key);
      job.reset();  // what the job held goes with it, outside the lock
      lock.lock();
      if (--running[key] == 0) running.erase(key);
      changed.notify_all();  // its key has room again
    }
  }

  const std::size_t per_key;
  std::mutex mu;
  std::condition_variable changed;
  std::list<Job> queue;                        // first come first
  std::map<std::string, std::size_t> running;  // jobs under way per key
  JobId next_id = 0;
  bool stopped = false;
};

KeyedWorkers::KeyedWorkers(std::size_t threads, std::size_t per_key)
    : state_(std::make_shared<State>(per_key > 0 ? per_key : 1)) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      std::thread([state = state_] { state->Work(); }).detach();
    } catch (const std::system_error&) {
      // Fewer threads than asked: the jobs wait a little longer.
    }
  }
}

KeyedWorkers::~KeyedWorkers() {
  std::list<State::Job> dropped;  // destroyed after the lock is released
  std::lock_guard lock(state_->mu);
  state_->stopped = true;
  dropped.swap(state_->queue);
  state_->changed.notify_all();
}

KeyedWorkers::JobId KeyedWorkers::Post(std::string key, std::function<void()> job) {
  std::lock_guard lock(state_->mu);
  const JobId id = ++state_->next_id;
  state_->queue.push_back({id, std::move(key), std::move(job)});
  state_->changed.notify_all();
  return id;
}

bool KeyedWorkers::Drop(JobId id) {
  std::list<State::Job> dropped;  // destroyed after the lock is released
  std::lock_guard lock(state_->mu);
  for (auto it = state_->queue.begin(); it != state_->queue.end(); ++it) {
    if (it->id != id) continue;
    dropped.splice(dropped.begin(), state_->queue, it);
    return true;
  }
  return false;
}

}  // namespace dbpg::core

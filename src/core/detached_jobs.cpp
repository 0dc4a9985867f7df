/*
 * Runs each job on its own detached thread and tracks it twice: pending_ holds the jobs neither
 * ended nor given up, while running_ also counts the given-up ones whose thread is still stuck.
 * The watcher thread takes overdue entries out of pending_ and reports them through the hook,
 * which leaves running_ as it is. Start checks running_, and Finish waits on pending_.
 */
#include "core/detached_jobs.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace dbpg::core {

std::shared_ptr<DetachedJobs> DetachedJobs::New(std::size_t max_stuck, Clock::duration bound, GiveUpHook on_give_up) {
  return std::shared_ptr<DetachedJobs>(new DetachedJobs(max_stuck, bound, std::move(on_give_up)));
}

DetachedJobs::DetachedJobs(std::size_t max_stuck, Clock::duration bound, GiveUpHook on_give_up)
    : max_stuck_(max_stuck), bound_(bound), on_give_up_(std::move(on_give_up)) {}

bool DetachedJobs::Start(std::string what, std::function<void()> job) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    // With max_stuck_ 2 and two jobs given up but still stuck, pending_ is empty while running_ is
    // still 2, so a third job is refused.
    if (running_ >= max_stuck_) return false;
    id = next_id_++;
    pending_.emplace(id, Pending{std::move(what), Clock::now() + bound_});
    ++running_;
    if (!watching_) {
      // One watcher for the bounds; it lives as long as the process, and so does the instance.
      try {
        std::thread([self = shared_from_this()] { self->Watch(); }).detach();
        watching_ = true;
      } catch (const std::system_error&) {
      }
    }
  }
  try {
    std::thread([self = shared_from_this(), id, job = std::move(job)] {
      job();
      self->Ended(id);
    }).detach();
  } catch (const std::system_error&) {
    // Takes back the entry and the count made above, or the failed start would use up a place for
    // good.
    Ended(id);
    return false;
  }
  return true;
}

void DetachedJobs::Ended(std::uint64_t id) {
  std::lock_guard lock(mu_);
  // Does nothing for a job already given up; running_ drops either way.
  pending_.erase(id);
  --running_;
  changed_.notify_all();
}

void DetachedJobs::Watch() {
  std::unique_lock lock(mu_);
  while (true) {
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<std::string> given_up;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.give_up_at <= now) {
        given_up.push_back(std::move(it->second.what));
        it = pending_.erase(it);
      } else {
        next = std::min(next, it->second.give_up_at);
        ++it;
      }
    }
    if (!given_up.empty()) {
      changed_.notify_all();
      lock.unlock();
      // The lock is released so that the hook may call Start or Running; pending_ may change
      // meanwhile, hence the fresh pass afterwards.
      for (const auto& what : given_up) on_give_up_(what);
      lock.lock();
      continue;
    }
    changed_.wait_until(lock, next);
  }
}

void DetachedJobs::Finish() {
  std::unique_lock lock(mu_);
  // The watcher gives every job up at its bound, so this wait is bounded too;
  // without a watcher thread, wait for the bounds here.
  auto last = Clock::now() + bound_;
  while (!pending_.empty()) {
    if (watching_) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, last) == std::cv_status::timeout) {
      return;
    }
  }
}

std::size_t DetachedJobs::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace dbpg::core

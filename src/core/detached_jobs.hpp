#pragma once
// Blocking jobs that may never return (a cancel request sent to a frozen
// server blocks for ever): each runs on a thread of its own that is never
// joined, so a stuck job holds nothing that the others need. A job that has
// not ended within its bound is given up (reported once); at most `max_stuck`
// threads may be left behind before new jobs are refused.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace dbpg::core {

class DetachedJobs : public std::enable_shared_from_this<DetachedJobs> {
 public:
  using Clock = std::chrono::steady_clock;
  // Called once (on a helper thread) for each job given up.
  using GiveUpHook = std::function<void(const std::string& what)>;

  // Every job's thread and the watcher hold the instance: a stuck thread
  // never points at a destroyed one.
  static std::shared_ptr<DetachedJobs> New(std::size_t max_stuck, Clock::duration bound, GiveUpHook on_give_up);

  DetachedJobs(const DetachedJobs&) = delete;
  DetachedJobs& operator=(const DetachedJobs&) = delete;

  // Starts `job` on a new thread; false (and nothing runs) when too many
  // earlier jobs are still running or no thread could be started.
  bool Start(std::string what, std::function<void()> job);

  // Waits until every job started so far has ended or been given up.
  void Finish();

  // Jobs started and not yet ended (given-up ones included).
  [[nodiscard]] std::size_t Running() const;

 private:
  DetachedJobs(std::size_t max_stuck, Clock::duration bound, GiveUpHook on_give_up);
  void Ended(std::uint64_t id);
  void Watch();

  struct Pending {
    std::string what;
    Clock::time_point give_up_at;
  };

  const std::size_t max_stuck_;
  const Clock::duration bound_;
  const GiveUpHook on_give_up_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Pending> pending_;  // neither ended nor given up
  std::size_t running_ = 0;
  std::uint64_t next_id_ = 0;
  bool watching_ = false;
};

}  // namespace dbpg::core

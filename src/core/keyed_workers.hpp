#pragma once
// Blocking jobs on a few threads of their own, each job under a key: at most
// `per_key` jobs of one key run at once, so that a key whose jobs are slow (a
// name server that never answers, a server that makes logins costly) holds at
// most its share of the threads while the jobs of other keys go on. Jobs start
// in the order they came, as far as their key allows. The threads are never
// joined: one stuck in a job holds nothing that the others need. Built once
// by the program's wiring and handed to its users.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/handed_work.hpp"

namespace dbpg::core {

class KeyedWorkers {
 public:
  KeyedWorkers(std::size_t threads, std::size_t per_key);
  // The threads end once their job has; queued jobs are dropped.
  ~KeyedWorkers();
  KeyedWorkers(const KeyedWorkers&) = delete;
  KeyedWorkers& operator=(const KeyedWorkers&) = delete;

  using JobId = std::uint64_t;
  // Queues `job` under `key`; never waits.
  JobId Post(std::string key, std::function<void()> job);
  // Removes a job that has not started; false when it has (or is unknown).
  // What the job holds is destroyed here.
  bool Drop(JobId id);

  // Runs fn() under `key` and waits for its result, or for ctx to end: then a
  // job not started yet is dropped, and one under way goes on with its result
  // destroyed when it arrives (results release what they hold in their
  // destructor). fn returns a Result<T>; an exception escaping it becomes an error.
  template <class F, class R = std::invoke_result_t<F&>>
  boost::asio::awaitable<R> Run(const Context& ctx, std::string key, F fn) {
    if (ctx.Done()) co_return Fail(ctx.Err());
    HandedWork<R> work;
    const JobId id = Post(std::move(key), work.Job(std::move(fn)));
    auto result = co_await work.Result(ctx);
    if (ctx.Done()) Drop(id);  // when it has not started
    co_return result;
  }

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the threads
};

}  // namespace dbpg::core

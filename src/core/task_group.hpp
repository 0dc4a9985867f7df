#pragma once
// A group of tasks sharing one context that is cancelled, with the error as
// cause, as soon as any task fails. Wait() returns the first failure.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace dbpg::core {

class TaskGroup {
 public:
  TaskGroup(boost::asio::any_io_executor ex, const Context& parent);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // The group context: pass it to the tasks.
  [[nodiscard]] const Context& Ctx() const;

  // Starts a task. An exception escaping it counts as a failure.
  void Go(boost::asio::awaitable<Result<void>> task);

  // Waits for every task; the first failure, if any.
  boost::asio::awaitable<Result<void>> Wait();

 private:
  struct State;
  boost::asio::any_io_executor ex_;
  std::shared_ptr<State> state_;
};

}  // namespace dbpg::core

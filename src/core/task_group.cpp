/*
 * Runs coroutines on one executor and gathers their outcomes in a state that the completion
 * handlers share with the group. Go counts a task up, Done counts it down, keeps the first error
 * and cancels the group's context with it. The last Done ends the `finished` context, which is
 * what Wait sleeps on.
 */
#include "core/task_group.hpp"

#include <exception>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

namespace asio = boost::asio;

namespace dbpg::core {

struct TaskGroup::State {
  Context ctx;
  Context finished = Context::Background().WithCancel();  // ends when no task runs
  std::mutex mu;
  int pending = 0;
  Error first;

  void Done(Error err) {
    bool last = false;
    {
      std::lock_guard lock(mu);
      if (err && !first) first = err;
      last = --pending == 0;
    }
    // Cancelling comes after mu is released, so whatever it sets off can take the lock itself.
    if (err) ctx.Cancel(err);
    if (last) finished.Cancel();
  }
};

TaskGroup::TaskGroup(asio::any_io_executor ex, const Context& parent)
    : ex_(std::move(ex)), state_(std::make_shared<State>()) {
  state_->ctx = parent.WithCancel();
}

TaskGroup::~TaskGroup() { state_->ctx.Cancel(); }

const Context& TaskGroup::Ctx() const { return state_->ctx; }

void TaskGroup::Go(asio::awaitable<Result<void>> task) {
  {
    std::lock_guard lock(state_->mu);
    // Counted before the spawn: a task that ended first would take the count to -1, and `last`
    // would stay false.
    ++state_->pending;
  }
  // The handler owns a share of the state, so a task may end after the group is destroyed.
  asio::co_spawn(ex_, std::move(task), [s = state_](std::exception_ptr ex, Result<void> r) {
    if (ex) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& e) {
        s->Done(Error::New(std::string("task failed unexpectedly: ") + e.what()));
      } catch (...) {
        s->Done(Error::New("task failed unexpectedly"));
      }
      return;
    }
    s->Done(r ? Error{} : r.error());
  });
}

asio::awaitable<Result<void>> TaskGroup::Wait() {
  {
    // The lock ends with this block; held across the co_await it would block the Done that Wait is
    // waiting for.
    std::lock_guard lock(state_->mu);
    if (state_->pending == 0) {
      if (state_->first) co_return Fail(state_->first);
      co_return Result<void>{};
    }
  }
  co_await state_->finished.Wait();
  std::lock_guard lock(state_->mu);
  if (state_->first) co_return Fail(state_->first);
  co_return Result<void>{};
}

}  // namespace dbpg::core

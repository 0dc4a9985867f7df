/*
 * Keeps cancellation in a tree of shared State objects and values in a linked list of immutable
 * nodes; a Context is just a pointer to each. An end, from Cancel or from a deadline timer, goes
 * through State::Finish, which records the outcome once under the lock and then runs the
 * registered callbacks outside it. Child registers such a callback with its parent, so an end
 * travels down the tree, and Wait uses the same hook to wake a coroutine.
 */
#include "core/context.hpp"

#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/loop_life.hpp"

namespace asio = boost::asio;

namespace dbpg::core {

namespace {
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using IoStrand = asio::strand<asio::io_context::executor_type>;

// Runs fn on the timer's strand: at once when this thread runs in it already
// (a request's own deadline, set and stopped by the request), else posted.
template <class F>
void OnTimerExecutor(const std::shared_ptr<asio::steady_timer>& timer, F&& fn) {
  const auto ex = timer->get_executor();
  if (const auto* strand = ex.target<IoStrand>(); strand != nullptr && strand->running_in_this_thread()) {
    std::forward<F>(fn)();
    return;
  }
  asio::post(ex, std::forward<F>(fn));
}
}  // namespace

asio::any_io_executor SignalHost() {
  static auto* host = new asio::io_context();  // intentionally never destroyed
  return host->get_executor();
}

// One static node serves the whole process: Error::Is compares nodes, not text, so a new error per
// call would not match an earlier one.
const Error& Canceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

struct Context::State {
  // Guards the fields below once the state is shared, except parent_link, which Child sets before
  // it returns the new context.
  std::mutex mu;
  bool done = false;
  Error err;
  Error cause;
  std::optional<Clock::time_point> deadline;
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> callbacks;
  Registration parent_link;                   // removed when this state dies
  std::shared_ptr<asio::steady_timer> timer;  // deadline timer, if any

  // The first end wins; later ones change nothing. With an empty c the cause repeats e: the
  // deadline timer gives DeadlineExceeded for both, while Cancel(x) leaves Canceled in err and x
  // in cause.
  void Finish(Error e, Error c) {
    std::unordered_map<std::uint64_t, std::function<void()>> fire;
    std::shared_ptr<asio::steady_timer> t;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = std::move(e);
      cause = c ? std::move(c) : err;
      // Taken out under the lock but run after it: a callback may call Err or Cause on this
      // context, and mu is not recursive. A Registration reset from here on finds nothing to erase
      // and does not wait for its callback.
      fire.swap(callbacks);
      t = std::move(timer);
    }
    // The capture keeps the timer alive until the cancel has run on its executor.
    if (t) OnTimerExecutor(t, [t] { t->cancel(); });
    for (auto& [id, fn] : fire) fn();
  }
};

struct Context::Values {
  std::shared_ptr<const Values> parent;
  std::string key;
  std::any value;
};

Context::Registration::Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() { Reset(); }

void Context::Registration::Reset() {
  if (auto s = std::static_pointer_cast<State>(state_.lock())) {
    std::lock_guard lock(s->mu);
    s->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

Context::Context() = default;

Context::Context(std::shared_ptr<State> s, std::shared_ptr<const Values> v)
    : state_(std::move(s)), values_(std::move(v)) {}

Context Context::Child() const {
  auto child = std::make_shared<State>();
  if (state_) {
    {
      std::lock_guard lock(state_->mu);
      child->deadline = state_->deadline;
    }
    std::weak_ptr<State> weak = child;
    std::weak_ptr<State> parent = state_;
    // Both captures are weak, so the link keeps neither state alive. When the parent is already
    // done, OnDone runs this at once and the child is returned ended, with the parent's error and
    // cause.
    child->parent_link = OnDone([weak, parent] {
      auto c = weak.lock();
      auto p = parent.lock();
      if (!c || !p) return;
      Error e, cause;
      {
        std::lock_guard lock(p->mu);
        e = p->err;
        cause = p->cause;
      }
      c->Finish(e, cause);
    });
  }
  return Context(child, values_);
}

Context Context::WithCancel() const { return Child(); }

Context Context::WithTimeout(const asio::any_io_executor& ex, Clock::duration timeout) const {
  Context c = Child();
  // With a parent deadline 2s away and a timeout of 5s, the child keeps the 2s and gets no timer;
  // with 10s and 5s it gets its own timer at 5s.
  auto at = Clock::now() + timeout;
  std::weak_ptr<State> weak = c.state_;
  {
    std::lock_guard lock(c.state_->mu);
    if (c.state_->done) return c;
    // An earlier deadline of a parent already ends this child, by the parent's timer.
    if (c.state_->deadline && *c.state_->deadline <= at) return c;
  }
  // A strand serialises the wait with the cancel from Finish: the caller's
  // own, when it runs on one (as requests do), else a new one.
  auto timer = std::make_shared<asio::steady_timer>(ex.target<IoStrand>() != nullptr ? ex : asio::make_strand(ex), at);
  {
    std::lock_guard lock(c.state_->mu);
    // Checked again because the parent may have ended the child while the lock was free; Finish
    // would then have found no timer to cancel.
    if (c.state_->done) return c;
    c.state_->deadline = at;
    c.state_->timer = timer;
  }
  OnTimerExecutor(timer, [timer, weak] {
    timer->async_wait([weak](boost::system::error_code ec) {
      if (ec) return;
      if (auto s = weak.lock()) s->Finish(DeadlineExceeded(), {});
    });
  });
  return c;
}

Context Context::WithValue(std::string key, std::any value) const {
  auto v = std::make_shared<const Values>(Values{values_, std::move(key), std::move(value)});
  return Context(state_, std::move(v));
}

void Context::Cancel(Error cause) const {
  if (state_) state_->Finish(Canceled(), std::move(cause));
}

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

Error Context::Err() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  return state_->err;
}

Error Context::Cause() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  return state_->cause;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

const std::any* Context::FindValue(std::string_view key) const {
  // Walks from the newest node outwards, so a later value hides an earlier one under the same key.
  for (const Values* v = values_.get(); v != nullptr; v = v->parent.get()) {
    if (v->key == key) return &v->value;
  }
  return nullptr;
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration reg;
  if (!state_) return reg;  // Background never ends
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done) {
      reg.state_ = state_;
      reg.id_ = state_->next_id++;
      state_->callbacks.emplace(reg.id_, std::move(fn));
      return reg;
    }
  }
  // Called after the lock is released, since fn may lock mu itself through Err or Cause.
  fn();
  return reg;
}

asio::awaitable<void> Context::Wait() const {
  if (Done()) co_return;
  // A buffered channel makes the signal thread-safe and order-independent.
  auto signal = std::make_shared<Signal>(SignalHost(), 1);
  // A context may end from another thread after this loop is gone.
  auto life = LoopLife::Of(co_await asio::this_coro::executor);
  auto reg = OnDone([signal, life] { life->Deliver([&] { signal->try_send(boost::system::error_code{}); }); });
  auto abandoned = life->OnEnd([signal] { signal->cancel(); });
  // The context may end between the Done check and this line; the signal then waits in the buffer.
  co_await signal->async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace dbpg::core

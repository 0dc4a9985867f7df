#pragma once
// Context: a cheap shared handle carrying cancellation (with a cause), an
// optional deadline and request-scoped values. Children end with their parent.
// Safe to use from any thread.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"

namespace dbpg::core {

// Executor of a context that lives as long as the process, never run: channels
// used as cross-thread signals are built on it, so a late signal never touches
// an io_context that is already gone. Handlers still run on the waiter's executor.
boost::asio::any_io_executor SignalHost();

// Err() of a context that was cancelled / that ran past its deadline.
const Error& Canceled();          // "context canceled"
const Error& DeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Removes a done-callback when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void Reset();

   private:
    friend class Context;
    std::weak_ptr<void> state_;
    std::uint64_t id_ = 0;
  };

  // The root: never done, no values. Default-constructed contexts are Background.
  Context();
  static Context Background() { return {}; }

  // A child that can be cancelled on its own with Cancel().
  [[nodiscard]] Context WithCancel() const;
  // A child that is cancelled with DeadlineExceeded() after `timeout`.
  [[nodiscard]] Context WithTimeout(const boost::asio::any_io_executor& ex, Clock::duration timeout) const;
  // A child sharing this context's cancellation, with one more value.
  [[nodiscard]] Context WithValue(std::string key, std::any value) const;

  // Ends this context (when made by WithCancel/WithTimeout) and all its children.
  // The first call wins; `cause` defaults to Canceled().
  void Cancel(Error cause = {}) const;

  [[nodiscard]] bool Done() const;
  // Canceled() or DeadlineExceeded() once done, empty before.
  [[nodiscard]] Error Err() const;
  // The cause given to Cancel (Err() when none was given), empty before.
  [[nodiscard]] Error Cause() const;
  [[nodiscard]] std::optional<Clock::time_point> Deadline() const;

  // The nearest value stored under `key` of type T, or nullptr.
  template <class T>
  [[nodiscard]] const T* Value(std::string_view key) const {
    const std::any* v = FindValue(key);
    return v == nullptr ? nullptr : std::any_cast<T>(v);
  }
  [[nodiscard]] bool HasValue(std::string_view key) const { return FindValue(key) != nullptr; }

  // Calls `fn` once when the context ends (at once, on this thread, when already done).
  // The callback may run on any thread; keep it short.
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  // Completes when the context is done. Cancellable (for use with `||`).
  [[nodiscard]] boost::asio::awaitable<void> Wait() const;

 private:
  struct State;
  struct Values;
  Context(std::shared_ptr<State> s, std::shared_ptr<const Values> v);
  [[nodiscard]] const std::any* FindValue(std::string_view key) const;
  Context Child() const;

  std::shared_ptr<State> state_;  // null for Background
  std::shared_ptr<const Values> values_;
};

}  // namespace dbpg::core

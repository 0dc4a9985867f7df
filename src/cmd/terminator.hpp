#pragma once
// Ends the service on SIGINT or SIGTERM and drives the shutdown hooks. Signals
// keep being caught until the terminator goes away, so a second one cannot cut
// the drain short.

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cmd/shutdown_hooks.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace dbpg::cmd {

class Terminator {
 public:
  // `ex` must be a strand (or single-threaded): the signal watch runs on it.
  Terminator(boost::asio::any_io_executor ex, const core::Context& parent);
  ~Terminator();
  Terminator(const Terminator&) = delete;
  Terminator& operator=(const Terminator&) = delete;

  // Cancelled by the first SIGINT or SIGTERM.
  [[nodiscard]] const core::Context& Ctx() const;

  void AddHook(ShutdownHook hook);

  // Waits until `ctx` is done, then runs the hooks. Fails with "termination
  // timed out after <bound>" when they are not all done `bound` later.
  [[nodiscard]] boost::asio::awaitable<core::Result<void>> Wait(core::Context ctx, std::chrono::nanoseconds bound);

  // Shared with the signal watch and the hook runner, which may outlive this object.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dbpg::cmd

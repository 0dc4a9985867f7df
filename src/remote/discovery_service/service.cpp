/*
 * Keeps one module registered for as long as its context lives. Register runs registerLoop until
 * the registry has accepted and confirmed the module, records the id and starts heartbeatLoop in
 * the background. Each beat may run registerLoop again when the registry no longer knows the
 * module, which yields a new id. Deregister cancels the heartbeats and then removes the latest id,
 * even if the caller still holds the first one.
 */
#include "remote/discovery_service/service.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace dbpg::remote::discovery_service {

namespace {

constexpr auto kRegisterMaxDelay = std::chrono::seconds(15);

// A running heartbeat loop holds a shared_ptr to the service, so dropping the other pointers does
// not end it; cancelling its context does.
class service final : public Interface, public std::enable_shared_from_this<service> {
 public:
  service(std::shared_ptr<discovery_client::Interface> client, Settings settings)
      : client_(std::move(client)), settings_(std::move(settings)) {}

  ~service() override { StopHeartbeat(); }

  // ctx matters beyond this call: the heartbeats run under a child of it, so a context that ends
  // with the call would stop them too.
  asio::awaitable<core::Result<std::uint64_t>> Register(core::Context ctx, RegisterParams params) override {
    auto id = co_await registerLoop(ctx, params);
    if (!id) co_return id;
    // Recorded before the heartbeats start, so that an id from a later registration always lands
    // behind this one.
    Registered(*id);
    StartHeartbeat(co_await asio::this_coro::executor, ctx, std::move(params));
    co_return id;
  }

  asio::awaitable<bool> Deregister(core::Context ctx, std::string address, std::uint64_t id) override {
    // Heartbeats stop first, so that none can register the module again meanwhile.
    StopHeartbeat();
    const bool ok = co_await client_->Deregister(ctx, std::move(address), Latest(id));
    if (!ok) settings_.logger->ErrorfWithCtx(ctx, "discovery_service service Deregister Deregister failed");
    co_return ok;
  }

 private:
  // Register, then confirm; one backoff curve for every failed step.
  asio::awaitable<core::Result<std::uint64_t>> registerLoop(core::Context ctx, const RegisterParams& params) {
    std::vector<tools::BackoffOption> options{tools::BackoffWithLogger(settings_.logger)};
    options.insert(options.end(), settings_.backoff_options.begin(), settings_.backoff_options.end());
    auto backoff = tools::NewBackoff(kRegisterMaxDelay, options);
    for (;;) {
      auto reg = co_await client_->Register(ctx, params.Address, params.RoleModel);
      if (reg.ok) {
        // Being accepted is not enough: if the check fails, the next round registers again instead
        // of only repeating the check.
        const bool confirmed = co_await client_->HealthCheckMe(ctx);
        if (confirmed) co_return reg.id;
      }
      if (auto w = co_await backoff->BackoffRetry(ctx); !w) {
        // reg is from the last round, so the message tells a module that was accepted but not
        // confirmed from one that was never accepted in that round.
        const char* step = reg.ok ? "discovery_service service register HealthCheck failed: please, check back_url"
                                  : "discovery_service service register BackoffRetry failed";
        core::Error err = w.error().Wrap(step);
        settings_.logger->ErrorfWithCtx(ctx, "{}", err.What());
        co_return core::Fail(err);
      }
    }
  }

  void StartHeartbeat(const asio::any_io_executor& ex, const core::Context& ctx, RegisterParams params) {
    core::Context hb = ctx.WithCancel();
    {
      std::lock_guard lock(mu_);
      // A second Register ends the loop of the first, so that two loops do not go on beating side
      // by side.
      if (cancelHeartbeat_) cancelHeartbeat_->Cancel();
      cancelHeartbeat_ = hb;
    }
    // Receives an exception that escaped the loop, which would otherwise go unnoticed in a
    // detached task; a normal end passes null.
    auto on_end = [logger = settings_.logger, hb](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& err) {
        logger->ErrorfWithCtx(hb, "discovery_service service heartbeat stopped: {}", err.what());
      } catch (...) {
        logger->ErrorfWithCtx(hb, "discovery_service service heartbeat stopped");
      }
    };
    asio::co_spawn(ex, heartbeatLoop(shared_from_this(), hb, std::move(params)), std::move(on_end));
  }

  // Only signals the loop and does not wait for it to finish. Before the first registration it
  // does nothing.
  void StopHeartbeat() {
    std::lock_guard lock(mu_);
    if (cancelHeartbeat_) cancelHeartbeat_->Cancel();
  }

  // Static with an owning self, so the coroutine frame itself keeps the service alive between
  // ticks.
  static asio::awaitable<void> heartbeatLoop(std::shared_ptr<service> self, core::Context ctx, RegisterParams params) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer ticker(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now() + self->settings_.heartbeat_interval;
    for (;;) {
      ticker.expires_at(next);
      // Whichever finishes first cancels the other; index 1 means that the context ended. as_tuple
      // delivers the timer's error code as a value instead of throwing.
      auto r = co_await (ticker.async_wait(asio::as_tuple(asio::use_awaitable)) || ctx.Wait());
      if (r.index() == 1) co_return;
      co_await self->beat(ctx, params);
      // Ticks missed while a beat ran are dropped, as a ticker drops them.
      next += self->settings_.heartbeat_interval;
      // With a 30 s interval, a beat due at 30 that ends at 95 moves next from 60 over 90 to 120.
      // The interval must be above zero, or this loop would not end.
      const auto now = std::chrono::steady_clock::now();
      while (next < now) next += self->settings_.heartbeat_interval;
    }
  }

  asio::awaitable<void> beat(const core::Context& ctx, const RegisterParams& params) {
    auto hb = co_await client_->Heartbeat(ctx);
    // A beat cut short by the end of the registration is no failure.
    if (hb || ctx.Done()) co_return;
    // Other failures are only logged, and the next tick tries again; just an unknown module calls
    // for a new registration.
    if (!hb.error().Is(discovery_client::ErrServiceNotRegistered())) {
      settings_.logger->WarningfWithCtx(ctx, "discovery_client client Register heartbeat failed: {}",
                                        hb.error().What());
      co_return;
    }
    // Runs inside the beat, so no further heartbeat is sent until this succeeds or gives up.
    auto again = co_await registerLoop(ctx, params);
    if (!again) {
      settings_.logger->WarningfWithCtx(ctx, "discovery_client client Register register failed: {}",
                                        again.error().What());
      co_return;
    }
    // The registry knows the module by this id now: shutdown must delete this one.
    Registered(*again);
  }

  void Registered(std::uint64_t id) {
    std::lock_guard lock(mu_);
    ids_.push_back(id);
  }

  // An id this service was given stands for its registration, whose latest id
  // is the live one; any other id is taken as it is.
  std::uint64_t Latest(std::uint64_t id) {
    std::lock_guard lock(mu_);
    // If registration gave 7 and a later one gave 9, asking for 7 yields 9, while an id never
    // recorded, say 4, stays 4.
    if (std::ranges::find(ids_, id) != ids_.end()) return ids_.back();
    return id;
  }

  std::shared_ptr<discovery_client::Interface> client_;
  Settings settings_;
  // Guards cancelHeartbeat_ and ids_; it is taken only in plain functions, so it is never held
  // across a co_await.
  std::mutex mu_;
  std::optional<core::Context> cancelHeartbeat_;  // set by the first registration
  std::vector<std::uint64_t> ids_;                // every id given by the registry, latest last
};

}  // namespace

// The service must be owned by a shared_ptr, since starting the heartbeats calls shared_from_this.
std::shared_ptr<Interface> NewService(std::shared_ptr<discovery_client::Interface> client, Settings settings) {
  return std::make_shared<service>(std::move(client), std::move(settings));
}

}  // namespace dbpg::remote::discovery_service

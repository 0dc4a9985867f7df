/*
 * Ties one LoopLife to each event loop through an Asio service, which is created on first use and
 * learns of the teardown through shutdown. End marks the life ended and then calls the abandon
 * functions that waiters registered with OnEnd.
 */
#include "core/loop_life.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

namespace asio = boost::asio;

namespace dbpg::core {

namespace {

// One per loop. A loop's services end before its scheduler (the first one
// made), which then destroys the handlers still queued.
class LifeService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit LifeService(asio::execution_context& owner)
      : asio::execution_context::service(owner), life(std::make_shared<LoopLife>()) {}
  void shutdown() override { life->End(); }

  const std::shared_ptr<LoopLife> life;
};

}  // namespace

std::shared_ptr<LoopLife> LoopLife::Of(const asio::any_io_executor& ex) {
  return asio::use_service<LifeService>(asio::query(ex, asio::execution::context)).life;
}

LoopLife::Guard LoopLife::OnEnd(std::function<void()> abandon) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = ++next_;
  // After the end, abandon is neither kept nor called.
  if (!ended_) on_end_.emplace(id, std::move(abandon));
  return Guard(weak_from_this(), id);
}

LoopLife::Guard::~Guard() {
  if (auto life = life_.lock()) {
    std::lock_guard lock(life->mu_);
    life->on_end_.erase(id_);
  }
}

void LoopLife::End() {
  std::map<std::uint64_t, std::function<void()>> abandon;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    abandon.swap(on_end_);
  }
  // Called outside the lock, since an abandon that destroys a Guard of this life would lock mu_
  // again. A Guard destroyed from here on no longer stops its function.
  for (auto& [id, fn] : abandon) fn();
}

}  // namespace dbpg::core

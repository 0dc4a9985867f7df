#pragma once
// Cancel requests for statements whose caller has gone. libpq's PQcancel
// blocks, and against a frozen server it never returns: each request runs on a
// thread of its own and is given up (logged once) when not delivered within
// kCancelBound. Built once by the program's wiring and handed to the
// connections; Finish runs at shutdown, after the last statement was dropped.

#include <chrono>
#include <cstddef>
#include <memory>

#include <libpq-fe.h>

namespace dbpg::core {
class DetachedJobs;
}

namespace dbpg::postgres::driver::link {

inline constexpr std::chrono::seconds kCancelBound{5};

class CancelRequests {
 public:
  CancelRequests();

  // Asks the server to cancel the statement running on `conn`; never waits.
  void Send(PGconn* conn);

  // Waits until every cancel sent so far was delivered or given up (at shutdown).
  void Finish();

  // Cancel requests started and not yet returned (stuck ones included).
  [[nodiscard]] std::size_t Running() const;

 private:
  // Stuck threads keep it alive: they are never joined.
  std::shared_ptr<core::DetachedJobs> jobs_;
};

}  // namespace dbpg::postgres::driver::link

/*
 * Turns a live connection into a separate cancel handle and runs the blocking request as a job in
 * one shared set, created on first use. Sending, finishing and counting all go through that set,
 * whose limit makes a further request be dropped with a warning.
 */
#include "postgres/driver/cancel_request.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/detached_jobs.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::postgres::driver {

namespace {

// Threads stuck on frozen servers that may pile up before cancels are dropped.
constexpr std::size_t kMaxStuckCancels = 64;

struct CancelFree {
  void operator()(PGcancel* c) const { PQfreeCancel(c); }
};

core::DetachedJobs& Cancels() {
  static core::DetachedJobs& jobs =
      core::DetachedJobs::New(kMaxStuckCancels, kCancelBound, [](const std::string& what) {
        observability::Logger().Warningf("postgres cancel request for backend {} not delivered within {}s; given up",
                                         what, kCancelBound.count());
      });
  return jobs;
}

}  // namespace

void SendCancel(PGconn* conn) {
  // The handle carries its own copy of what PQcancel needs, so `conn` may be closed while the
  // request still blocks; the last copy of the job frees it.
  std::shared_ptr<PGcancel> cancel(PQgetCancel(conn), CancelFree{});
  if (!cancel) return;
  std::string backend = std::to_string(PQbackendPID(conn));
  auto job = [cancel] {
    char message[256];
    // The result is ignored, so a request that fails quickly logs nothing here.
    PQcancel(cancel.get(), message, sizeof message);
  };
  if (!Cancels().Start(backend, std::move(job))) {
    observability::Logger().Warningf("postgres cancel request for backend {} dropped: {} cancel requests still running",
                                     backend, Cancels().Running());
  }
}

void FinishCancels() { Cancels().Finish(); }

std::size_t CancelsRunning() { return Cancels().Running(); }

}  // namespace dbpg::postgres::driver

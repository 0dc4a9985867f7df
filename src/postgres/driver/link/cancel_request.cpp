/*
 * Sends cancel requests from detached jobs, so that the caller goes on at once. Send takes what it
 * needs from the connection on the caller's thread and starts a job on the shared DetachedJobs,
 * the same object that Finish and Running ask.
 */
#include "postgres/driver/link/cancel_request.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/detached_jobs.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::postgres::driver::link {

namespace {

// Threads stuck on frozen servers that may pile up before cancels are dropped.
constexpr std::size_t kMaxStuckCancels = 64;

struct CancelFree {
  void operator()(PGcancel* c) const { PQfreeCancel(c); }
};

}  // namespace

CancelRequests::CancelRequests()
    : jobs_(core::DetachedJobs::New(kMaxStuckCancels, kCancelBound, [](const std::string& what) {
        observability::Logger().Warningf("postgres cancel request for backend {} not delivered within {}s; given up",
                                         what, kCancelBound.count());
      })) {}

void CancelRequests::Send(PGconn* conn) {
  // PQgetCancel copies what the request needs out of the connection, so the job may outlive
  // `conn`; the pointer captured by the job keeps that copy until PQcancel has returned.
  std::shared_ptr<PGcancel> cancel(PQgetCancel(conn), CancelFree{});
  if (!cancel) return;
  std::string backend = std::to_string(PQbackendPID(conn));
  auto job = [cancel] {
    char message[256];
    PQcancel(cancel.get(), message, sizeof message);
  };
  if (!jobs_->Start(backend, std::move(job))) {
    observability::Logger().Warningf("postgres cancel request for backend {} dropped: {} cancel requests still running",
                                     backend, jobs_->Running());
  }
}

void CancelRequests::Finish() { jobs_->Finish(); }

std::size_t CancelRequests::Running() const { return jobs_->Running(); }

}  // namespace dbpg::postgres::driver::link

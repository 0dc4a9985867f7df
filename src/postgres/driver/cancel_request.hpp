#pragma once
// Cancel requests for statements whose caller has gone. libpq's PQcancel
// blocks, and against a frozen server it never returns: each request runs on a
// thread of its own and is given up (logged once) when not delivered within
// kCancelBound.

#include <chrono>

#include <libpq-fe.h>

namespace dbpg::postgres::driver {

inline constexpr std::chrono::seconds kCancelBound{5};

// Asks the server to cancel the statement running on `conn`; never waits.
void SendCancel(PGconn* conn);

// Waits until every cancel sent so far was delivered or given up (at shutdown).
void FinishCancels();

// Cancel requests started and not yet returned (stuck ones included).
std::size_t CancelsRunning();

}  // namespace dbpg::postgres::driver

#pragma once
// Waiting for a libpq socket on the event loop. Asio's reactor is
// edge-triggered and does not remember readiness that arrived while nothing
// waited, so the socket is also polled once the wait has begun.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "core/context.hpp"
#include "core/error.hpp"

namespace dbpg::postgres::driver::link {

enum class Ready { kReadable, kWritable };

// Waits until `socket` is readable (or writable, when `writable` is asked
// for); fails with ctx's error when ctx ends first.
boost::asio::awaitable<core::Result<Ready>> WaitSocket(const core::Context& ctx,
                                                       boost::asio::posix::stream_descriptor& socket, bool readable,
                                                       bool writable);

}  // namespace dbpg::postgres::driver::link

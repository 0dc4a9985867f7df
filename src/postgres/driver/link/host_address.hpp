#pragma once
// Host names resolved before libpq connects, on the lookup threads of a
// HostResolver: libpq is given `hostaddr` beside `host` for every address, so
// it never blocks in the resolver itself (and still tries each address in
// turn, as it would).

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "postgres/driver/link/connect_params.hpp"
#include "postgres/driver/link/host_resolver.hpp"

namespace dbpg::postgres::driver::link {

// `keywords` with `host`, `hostaddr` and `port` expanded to one entry per
// address. Unix-socket hosts and an empty host are left to libpq. Fails with
// libpq's own wording when no host name resolves; ends with ctx.
boost::asio::awaitable<core::Result<ConnectParams::Keywords>> WithHostAddresses(const core::Context& ctx,
                                                                                HostResolver& resolver,
                                                                                ConnectParams::Keywords keywords);

}  // namespace dbpg::postgres::driver::link

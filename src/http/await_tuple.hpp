#pragma once
// The completion token of the server's own waits: the error comes back as a
// value beside the result, never as an exception.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace dbpg::http {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace dbpg::http

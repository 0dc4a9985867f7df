#pragma once
// Turns a failure that escapes the later handlers into a 500 response, so one
// faulty request never takes the server down.

#include <exception>

#include "http/exchange.hpp"

namespace dbpg::http {

// The body sent after an unexpected handler failure.
inline constexpr const char* kRecoveryBody = R"({"Message":"internal server error"})";

// Middleware: runs the rest of the chain; an exception escaping it is logged at
// info level with the stack where it was thrown and answered by Recovery, unless it is a broken client connection,
// which only aborts the request.
HandlerFunc RecoveryMiddleware();

// Aborts the remaining handlers and answers 500 with kRecoveryBody (only the
// abort once a streamed response has begun).
void Recovery(Exchange& ex, const std::exception_ptr& failure);

// True for a write to a client that reset or closed the connection.
bool IsBrokenConnection(const std::exception_ptr& failure);

}  // namespace dbpg::http

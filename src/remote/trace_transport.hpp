#pragma once
// The tracing layer of the outbound client: writes the caller's trace context
// into the request headers before passing the request on.

#include <functional>

#include "core/context.hpp"
#include "remote/http_message.hpp"

namespace dbpg::remote {

// Adds the trace headers for ctx to an outbound request.
using TraceInjector = std::function<void(const core::Context& ctx, Headers& headers)>;

// The process's propagation of trace context.
TraceInjector DefaultTraceInjector();

RoundTripper NewTraceTransport(RoundTripper next, TraceInjector inject);

}  // namespace dbpg::remote

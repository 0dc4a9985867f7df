#pragma once
// The tracing layer of the outbound client: each request becomes a client
// span of the caller's trace, and its headers carry that span's trace context.

#include "remote/http_message.hpp"

namespace dbpg::remote {

RoundTripper NewTraceTransport(RoundTripper next);

}  // namespace dbpg::remote

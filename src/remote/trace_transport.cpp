#include "remote/trace_transport.hpp"

namespace dbpg::remote {

TraceInjector DefaultTraceInjector() {
  // TRACE-INJECTION: hand the headers to the tracing package's propagator here.
  return [](const core::Context&, Headers&) {};
}

RoundTripper NewTraceTransport(RoundTripper next, TraceInjector inject) {
  if (!inject) return next;
  return [next = std::move(next), inject = std::move(inject)](Request req) {
    inject(req.ctx, req.headers);
    return next(std::move(req));
  };
}

}  // namespace dbpg::remote

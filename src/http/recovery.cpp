/*
 * Wraps the rest of the handler chain so that an exception thrown there ends in a log entry
 * instead of travelling further up. Recover awaits the chain, keeps the exception as a pointer and
 * then splits: a broken connection is logged, recorded in the exchange's errors and aborted, while
 * anything else is logged with its trace and handed to Recovery. The helpers rethrow the kept
 * exception to inspect its type.
 */
#include "http/recovery.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "http/throw_trace.hpp"
#include "observability/system_logger.hpp"

namespace dbpg::http {

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free; if it fails, the mangled name is
  // returned. St13runtime_error becomes std::runtime_error.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "type: what" of the exception.
std::string Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return Demangle(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    // This is no std::exception, so only its type can be told, and only while inside the handler:
    // throw 42 yields "int".
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t != nullptr ? Demangle(t->name()) : std::string("unknown exception");
  }
}

// Where it happened. Headers are left out: they may carry credentials.
std::string RequestContext(const Exchange& ex) {
  const Request& req = ex.Req();
  std::string out = "request: " + req.method + " " + req.path;
  out += "\nroute: " + (ex.FullPath().empty() ? std::string("(none)") : ex.FullPath());
  out += "\nresponse started: ";
  out += ex.Streaming() ? "yes" : "no";
  return out;
}

boost::asio::awaitable<void> Recover(Exchange& ex) {
  std::exception_ptr failure;
  std::string trace;
  try {
    co_await ex.Next();
  } catch (const std::exception& e) {
    failure = std::current_exception();
    // Catching by reference matters: ThrowTrace gets the address of the thrown object itself, not
    // of a copy. Other thrown types leave the trace empty and are logged as "(not known)".
    trace = ThrowTrace(&e);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const auto& log = observability::Logger();
  if (IsBrokenConnection(failure)) {
    log.InfofWithCtx(ex.Ctx(), "[Recovery] broken connection: {}\n{}", Describe(failure), RequestContext(ex));
    ex.Errors().push_back(core::Error::New(Describe(failure)));
    ex.Abort();
    co_return;
  }
  log.InfofWithCtx(ex.Ctx(), "[Recovery] panic recovered:\n{}\n{}\nstack:\n{}", Describe(failure), RequestContext(ex),
                   trace.empty() ? std::string("(not known)\n") : trace);
  Recovery(ex, failure);
}

}  // namespace

bool IsBrokenConnection(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    const auto ec = e.code();
    return ec == boost::asio::error::broken_pipe || ec == boost::asio::error::connection_reset;
  } catch (...) {
    return false;
  }
}

void Recovery(Exchange& ex, const std::exception_ptr& /*failure*/) {
  ex.Abort();
  if (ex.Streaming()) return;  // status and part of the body are already with the client
  ex.ResetResponse();
  ex.JSON(500, kRecoveryBody);
}

HandlerFunc RecoveryMiddleware() {
  return [](Exchange& ex) { return Recover(ex); };
}

}  // namespace dbpg::http

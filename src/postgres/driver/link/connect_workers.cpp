#include "postgres/driver/link/connect_workers.hpp"

#include <openssl/crypto.h>

#include "core/keyed_workers.hpp"
#include "postgres/driver/link/cancel_request.hpp"
#include "postgres/driver/link/host_resolver.hpp"

namespace dbpg::postgres::driver::link {

namespace {

// A few of each: lookups and logins are short but for the hostile or silent
// peer, which holds at most two threads of its zone or server.
constexpr std::size_t kLookupThreads = 8;
constexpr std::size_t kLookupsPerZone = 2;
constexpr std::size_t kLoginThreads = 4;
constexpr std::size_t kLoginStepsPerServer = 2;

}  // namespace

void KeepCryptoPastExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

ConnectWorkers ConnectWorkers::New() {
  KeepCryptoPastExit();
  return {std::make_shared<HostResolver>(kLookupThreads, kLookupsPerZone),
          std::make_shared<core::KeyedWorkers>(kLoginThreads, kLoginStepsPerServer),
          std::make_shared<CancelRequests>()};
}

}  // namespace dbpg::postgres::driver::link

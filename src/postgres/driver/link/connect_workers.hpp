#pragma once
// The threads that a connection's blocking steps run on, away from the event
// loop: host name lookups, the login steps that cost CPU (key stretching with
// an iteration count the server chooses, TLS set-up, reading the CA file) and
// the cancel requests of abandoned statements. Built once by the program's
// wiring and handed to the connection service; requests on kept connections
// use none of them.

#include <memory>

namespace dbpg::core {
class KeyedWorkers;
}

namespace dbpg::postgres::driver::link {

class CancelRequests;
class HostResolver;

// A login step may still run on its thread when the process exits (a server
// that makes logins costly holds one for tens of seconds): OpenSSL must not be
// torn down under it by its exit handler. Only OpenSSL's first initialisation
// decides: call this at start, before anything uses OpenSSL (New does too).
void KeepCryptoPastExit();

struct ConnectWorkers {
  std::shared_ptr<HostResolver> resolver;
  std::shared_ptr<core::KeyedWorkers> logins;  // keyed by server: a costly one holds only its share
  std::shared_ptr<CancelRequests> cancels;

  // The sizes the service runs with.
  static ConnectWorkers New();
};

}  // namespace dbpg::postgres::driver::link

// The loopback server behind the fakes of registry and storage (no tests here;
// one file of the binary compiles it, so that Beast stays out of the rest).
#include "loopback_server_impl.hpp"

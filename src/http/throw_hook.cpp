// The hook on every throw. Kept apart: a throw expression in the same file
// would clash with this definition of the runtime's entry point.
#include <dlfcn.h>

namespace dbpg::http {
void RecordThrow(const void* object) noexcept;
extern const bool kThrowHookInstalled;
const bool kThrowHookInstalled = true;
}  // namespace dbpg::http

// Every throw passes here first (the program exports the symbol, so throws
// inside the C++ runtime library do too), then goes on to the runtime's own.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, void*, void (*)(void*));
  static const auto next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  dbpg::http::RecordThrow(object);
  next(object, type, destroy);
  __builtin_unreachable();
}

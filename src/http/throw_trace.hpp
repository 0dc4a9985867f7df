#pragma once
// Where an exception was thrown. Every throw in the process records its
// stack (addresses only, no allocation) under the exception object's address,
// so that whoever catches it later, on another frame or thread, can still say
// where it came from.

#include <string>

namespace dbpg::http {

// The stack at the throw of the exception object `object` (the address a
// catch by reference sees), one frame a line with function names where the
// binary has them; empty when it is no longer known.
std::string ThrowTrace(const void* object);

// Called by the throw hook (throw_hook.cpp) for every exception object.
void RecordThrow(const void* object) noexcept;
// Defined beside the hook: using it links the hook into the program.
extern const bool kThrowHookInstalled;

}  // namespace dbpg::http

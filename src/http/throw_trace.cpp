#include "http/throw_trace.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>

namespace dbpg::http {

namespace {

constexpr std::size_t kDepth = 48;
// Throws remembered; one in flight and caught later is far more recent.
constexpr std::size_t kSlots = 64;

struct Recorded {
  const void* object = nullptr;
  std::array<boost::stacktrace::frame::native_frame_ptr_t, kDepth + 1> frames{};
};

struct Ring {
  std::mutex mu;
  std::array<Recorded, kSlots> slots;
  std::size_t next = 0;
};

Ring& Throws() {
  static Ring* ring = new Ring();  // never destroyed: throws happen during teardown too
  return *ring;
}

thread_local bool recording = false;

}  // namespace

void RecordThrow(const void* object) noexcept {
  if (recording) return;
  recording = true;
  Recorded r;
  r.object = object;
  // Skips this function and the throw hook.
  (void)boost::stacktrace::safe_dump_to(2, r.frames.data(), sizeof(r.frames));
  {
    auto& ring = Throws();
    std::lock_guard lock(ring.mu);
    ring.slots[ring.next] = r;
    ring.next = (ring.next + 1) % kSlots;
  }
  recording = false;
}

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The symbol table's name of `pc`, for binaries built without debug information.
std::string SymbolName(const void* pc) {
  static backtrace_state* state = backtrace_create_state(
      nullptr, 1, [](void*, const char*, int) {}, nullptr);
  std::string name;
  if (state == nullptr) return name;
  backtrace_syminfo(
      state, reinterpret_cast<std::uintptr_t>(pc),
      [](void* out, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
        if (symbol != nullptr) *static_cast<std::string*>(out) = Demangle(symbol);
      },
      [](void*, const char*, int) {}, &name);
  return name;
}

// A shared library's exported name, else the address in its file.
std::string ExportedName(const void* pc) {
  Dl_info info{};
  if (::dladdr(pc, &info) == 0) return fmt::format("{}", pc);
  if (info.dli_sname != nullptr) return Demangle(info.dli_sname);
  return fmt::format("{} in {}", pc, info.dli_fname != nullptr ? info.dli_fname : "?");
}

std::string FrameLine(std::size_t i, const void* pc) {
  const boost::stacktrace::frame f(pc);
  std::string name = f.name();
  if (name.empty()) name = SymbolName(pc);
  if (name.empty()) name = ExportedName(pc);
  const std::string file = f.source_file();
  return file.empty() ? fmt::format("{:2}# {}\n", i, name)
                      : fmt::format("{:2}# {} at {}:{}\n", i, name, file, f.source_line());
}

}  // namespace

std::string ThrowTrace(const void* object) {
  if (!kThrowHookInstalled) return {};
  Recorded r;
  {
    auto& ring = Throws();
    std::lock_guard lock(ring.mu);
    // The newest record of this address: an older one belongs to an exception that has ended.
    for (std::size_t k = 1; k <= kSlots; ++k) {
      const auto& slot = ring.slots[(ring.next + kSlots - k) % kSlots];
      if (slot.object == object) {
        r = slot;
        break;
      }
    }
  }
  std::string out;
  if (r.object == nullptr) return out;
  for (std::size_t i = 0; i < kDepth && r.frames[i] != nullptr; ++i) out += FrameLine(i, r.frames[i]);
  return out;
}

}  // namespace dbpg::http

#pragma once
// The process-wide system logger: leveled, structured key=value lines with the
// service identity and the trace id of the context, written through hooks
// (rotating file, standard output, later the message broker).

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/context.hpp"
#include "observability/entry.hpp"
#include "observability/hook.hpp"
#include "observability/level.hpp"
#include "observability/logger_core.hpp"

namespace dbpg::core {
class BlockingPool;
}  // namespace dbpg::core

namespace dbpg::observability {

// Values in their default text form, separated by single blanks.
template <class... A>
std::string JoinArgs(const A&... a) {
  std::string out;
  bool first = true;
  auto add = [&](const auto& v) {
    if (!first) out += ' ';
    first = false;
    fmt::format_to(std::back_inserter(out), "{}", v);
  };
  (add(a), ...);
  return out;
}

// A value of the logger: base fields on a shared logger object. Copies are
// cheap; a copy keeps its base fields but writes through the shared hooks.
class SystemLogger {
 public:
  // Logs one entry. `ctx` may be null (no trace id, no user).
  void Log(const core::Context* ctx, Level level, std::string message, Fields fields = {}) const;
  [[nodiscard]] bool Enabled(Level level) const;

#define DBPG_LOG_F(Name, Lvl)                                                                 \
  template <class... A>                                                                       \
  void Name##fWithCtx(const core::Context& ctx, fmt::format_string<A...> f, A&&... a) const { \
    if (Enabled(Lvl)) Log(&ctx, Lvl, fmt::format(f, std::forward<A>(a)...));                  \
  }                                                                                           \
  template <class... A>                                                                       \
  void Name##f(fmt::format_string<A...> f, A&&... a) const {                                  \
    if (Enabled(Lvl)) Log(nullptr, Lvl, fmt::format(f, std::forward<A>(a)...));               \
  }                                                                                           \
  template <class... A>                                                                       \
  void Name##lnWithCtx(const core::Context& ctx, const A&... a) const {                       \
    if (Enabled(Lvl)) Log(&ctx, Lvl, JoinArgs(a...));                                         \
  }                                                                                           \
  template <class... A>                                                                       \
  void Name##ln(const A&... a) const {                                                        \
    if (Enabled(Lvl)) Log(nullptr, Lvl, JoinArgs(a...));                                      \
  }
  DBPG_LOG_F(Trace, Level::Trace)
  DBPG_LOG_F(Debug, Level::Debug)
  DBPG_LOG_F(Info, Level::Info)
  DBPG_LOG_F(Warning, Level::Warning)
  DBPG_LOG_F(Error, Level::Error)
#undef DBPG_LOG_F

  // Logs at fatal level, waits (a few seconds at most) for the line to be
  // written, then ends the process with status 1 at once, from any thread.
  template <class... A>
  [[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... a) const {
    FatalMessage(fmt::format(f, std::forward<A>(a)...));
  }
  [[noreturn]] void FatalMessage(std::string message) const;

  // Logs at panic level, then throws std::logic_error with the message.
  [[noreturn]] void PanicMessage(std::string message) const;

  // A copy whose entries also carry these fields.
  [[nodiscard]] SystemLogger WithField(std::string key, std::string value) const;
  [[nodiscard]] SystemLogger WithFields(const Fields& fields) const;

  // Base fields of this logger value; none are written while service_name is empty.
  std::string service_name;
  std::string service_version;  // "1.0.0" is written when empty
  std::uint64_t instance_id = 0;
  Fields fields;  // added by WithField(s)
  // The shared logger object; null means the process-wide one.
  std::shared_ptr<LoggerCore> core;

 private:
  [[nodiscard]] LoggerCore& Core() const;
  [[nodiscard]] Fields EntryFields(Fields extra) const;
};

// Sets level and hooks of `core` and returns a logger value with the base fields.
SystemLogger NewSystemLogger(std::shared_ptr<LoggerCore> core, std::string service_name, std::uint64_t instance_id,
                             std::string service_version, std::uint32_t level, Hooks hooks);

// The process-wide logger value (discards everything until initialised). The
// reference stays valid for the whole process, also across re-initialisation.
const SystemLogger& Logger();

// File (rotating) and standard-output hooks, instance id 0. Rotated log files
// are pruned and compressed on `maintenance`.
void DefaultSystemLoggerInit(const std::string& path, const std::string& service_name, std::uint32_t level,
                             std::shared_ptr<core::BlockingPool> maintenance = nullptr);

// Replaces level and hooks of the shared logger and installs a new base entry.
void InitLogger(const std::string& service_name, std::uint64_t instance_id, std::uint32_t level,
                std::vector<std::shared_ptr<Hook>> hooks);

}  // namespace dbpg::observability

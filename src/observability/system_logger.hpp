#pragma once
// The process-wide system logger: leveled, structured key=value lines with the
// service identity and the trace id of the context, written through hooks
// (rotating file, standard output, later the message broker).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/context.hpp"

namespace dbpg::observability {

enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

std::string_view LevelText(Level level);

// Extra fields of one entry, in the order added.
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Entry;  // defined in entry.hpp

// An output of the logger. Gets every entry the level lets through.
class Hook {
 public:
  virtual ~Hook() = default;
  // Writes one formatted entry; an error is reported on standard error.
  virtual core::Result<void> Fire(const Entry& entry) = 0;
};

class SystemLogger {
 public:
  // Logs one entry. `ctx` may be null (no trace id).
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
  void Name##lnWithCtx(const core::Context& ctx, std::string_view msg) const {                \
    if (Enabled(Lvl)) Log(&ctx, Lvl, std::string(msg));                                       \
  }
  DBPG_LOG_F(Trace, Level::Trace)
  DBPG_LOG_F(Debug, Level::Debug)
  DBPG_LOG_F(Info, Level::Info)
  DBPG_LOG_F(Warning, Level::Warning)
  DBPG_LOG_F(Error, Level::Error)
#undef DBPG_LOG_F

  // Logs at fatal level, then ends the process with status 1.
  template <class... A>
  [[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... a) const {
    FatalMessage(fmt::format(f, std::forward<A>(a)...));
  }
  [[noreturn]] void FatalMessage(std::string message) const;

  // Base fields of this logger value.
  std::string service_name;
  std::string service_version;
  std::uint64_t instance_id = 0;
};

// The process-wide logger value (discards everything until initialised).
const SystemLogger& Logger();

// File (rotating) and standard-output hooks, instance id 0.
void DefaultSystemLoggerInit(const std::string& path, const std::string& service_name, std::uint32_t level);

// Replaces level and hooks of the shared logger and installs a new base entry.
void InitLogger(const std::string& service_name, std::uint64_t instance_id, std::uint32_t level,
                std::vector<std::shared_ptr<Hook>> hooks);

}  // namespace dbpg::observability

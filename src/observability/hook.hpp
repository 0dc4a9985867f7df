#pragma once
// An output of the logger.

#include "core/error.hpp"
#include "observability/entry.hpp"

namespace dbpg::observability {

// A context holding any value under this key marks entries that are not
// shipped to the message broker (they still reach the file and standard output).
inline constexpr const char* kLogsDisableKey = "log.context.logs.disable";

// Gets every entry that the logger's level lets through, on the logging
// thread. Outputs format the entry (EntryLine) and hand the line to a writer
// of their own, so Fire never waits for a device.
class Hook {
 public:
  virtual ~Hook() = default;
  // Takes one entry; an error is reported on standard error, the other hooks still get the entry.
  virtual core::Result<void> Fire(const Entry& entry) = 0;
};

}  // namespace dbpg::observability

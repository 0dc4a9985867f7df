#pragma once
// An output of the logger.

#include "core/error.hpp"
#include "observability/entry.hpp"

namespace dbpg::observability {

// Gets every entry that the logger's level lets through. Implementations
// format the entry themselves (FormatEntry) and write the line in one write.
class Hook {
 public:
  virtual ~Hook() = default;
  // Writes one entry; an error skips the later hooks and is reported on standard error.
  virtual core::Result<void> Fire(const Entry& entry) = 0;
};

}  // namespace dbpg::observability

#pragma once
// Rotated log files: their names, and the retention and compression applied
// to them after each rotation.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "observability/entry.hpp"

namespace dbpg::observability {

struct RetentionPolicy {
  std::size_t max_backups = 3;          // 0 keeps any number
  std::chrono::hours max_age{28 * 24};  // 0 keeps any age
  bool compress = true;                 // gzip, adding ".gz"
};

// `log_path` with "-" and `t` in UTC as YYYY-MM-DDTHH-MM-SS.mmm inserted
// before the extension: /var/log/app.log -> /var/log/app-2025-01-31T12-00-00.123.log
std::string BackupName(const std::string& log_path, TimePoint t);

// The rotation time in the name of a rotated file of `log_path` (compressed
// or not), or nothing when `file_name` is no such file.
std::optional<TimePoint> BackupTime(const std::string& log_path, std::string_view file_name);

// Deletes the rotated files beyond the newest `max_backups` and those older
// than `max_age`, then compresses the rest. Goes on after a failure and
// returns the first one.
core::Result<void> MillRotatedFiles(const std::string& log_path, const RetentionPolicy& policy, TimePoint now);

}  // namespace dbpg::observability

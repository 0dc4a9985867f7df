#pragma once
// A log file that is rotated by size: before a write that would make it
// larger than the limit, the file is renamed with its rotation time and a new
// one started; rotated files are then pruned and gzipped in the background.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "observability/entry.hpp"
#include "observability/rotated_files.hpp"

namespace dbpg::core {
class BlockingPool;
}  // namespace dbpg::core

namespace dbpg::observability {

inline constexpr std::uint64_t kDefaultMaxLogSize = 500ull * 1024 * 1024;

struct RotatingFileOptions {
  std::string path;
  std::uint64_t max_size = kDefaultMaxLogSize;
  RetentionPolicy retention;
  Clock clock = SystemClock();  // names rotated files and ages them
  // Pruning and compression of rotated files run here; without a pool they
  // run on the writing thread.
  std::shared_ptr<core::BlockingPool> maintenance;
};

class RotatingFileWriter {
 public:
  explicit RotatingFileWriter(RotatingFileOptions options);
  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;
  ~RotatingFileWriter();

  // Appends `data` with one write, rotating first when the file would pass
  // the limit. Data longer than the limit is refused. Missing directories are
  // created on the first write.
  core::Result<void> Write(std::string_view data);

  // Blocks until pruning and compression started so far have finished.
  void WaitForMaintenance() const;

  [[nodiscard]] const RotatingFileOptions& options() const { return options_; }

 private:
  class Maintenance;

  core::Result<void> OpenExistingOrNew(std::size_t write_len);
  core::Result<void> OpenNew(unsigned mode);
  core::Result<void> Rotate();
  std::string FreeBackupName() const;
  void CloseFile();

  const RotatingFileOptions options_;
  const std::shared_ptr<Maintenance> maintenance_;
  std::mutex mu_;  // serialises writes and rotations
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace dbpg::observability

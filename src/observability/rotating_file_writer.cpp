/*
 * Appends log data to a file and moves that file aside under a timestamped name before a write
 * would take it past the size limit. Write holds the mutex through opening, rotating and
 * appending, so the descriptor and the tracked size stay in step. A rotation closes, renames and
 * recreates the file, then asks Maintenance to tidy up the backups. That work has locks of its own
 * and runs on the pool if there is one, otherwise within the call that asked for it. A queued run
 * shares ownership of Maintenance and may outlast the writer.
 */
#include "observability/rotating_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/blocking_pool.hpp"
#include "observability/logger_core.hpp"

namespace fs = std::filesystem;

namespace dbpg::observability {

namespace {

constexpr unsigned kNewFileMode = 0644;

// As a default argument, errno is read at the call, before the formatting can change it.
core::Error SysError(std::string_view what, const std::string& path, int err = errno) {
  return core::Error::New(fmt::format("{} {}: {}", what, path, std::system_category().message(err)));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Prunes and compresses rotated files on the blocking pool, one run at a
// time; requests made while a run is still queued share that run. Once the
// pool has stopped (the process is ending) the run is skipped.
class RotatingFileWriter::Maintenance : public std::enable_shared_from_this<Maintenance> {
 public:
  explicit Maintenance(const RotatingFileOptions& o)
      : path_(o.path), policy_(o.retention), clock_(o.clock), pool_(o.maintenance) {}

  void Schedule() {
    {
      std::lock_guard lock(mu_);
      // The queued run has not listed the directory yet, so it will also see the files of this
      // request.
      if (queued_) return;
      queued_ = true;
      ++outstanding_;
    }
    if (!pool_) {
      // Without a pool the writing thread does the cleanup itself, still holding the writer's
      // mutex.
      Run();
    } else if (!pool_->Post([self = shared_from_this()] { self->Run(); })) {
      // A refused run must still be taken off the count, or WaitIdle would never return.
      Skipped();
    }
  }

  void WaitIdle() const {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return outstanding_ == 0; });
  }

 private:
  void Run() {
    {
      std::lock_guard lock(mu_);
      // Cleared before the directory is read: a rotation during this run then queues another one
      // instead of being missed. With one running and one queued, outstanding_ is 2.
      queued_ = false;
    }
    {
      // A separate mutex keeps two runs off the same files while Schedule, which needs only mu_,
      // does not wait for a long compression.
      std::lock_guard run(run_mu_);
      if (auto r = MillRotatedFiles(path_, policy_, clock_()); !r) {
        (void)WriteAll(STDERR_FILENO, "Failed to clean up rotated log files: " + r.error().What() + "\n");
      }
    }
    Done();
  }

  void Skipped() {
    {
      std::lock_guard lock(mu_);
      queued_ = false;
    }
    Done();
  }

  void Done() {
    std::lock_guard lock(mu_);
    --outstanding_;
    idle_.notify_all();
  }

  const std::string path_;
  const RetentionPolicy policy_;
  const Clock clock_;
  const std::shared_ptr<core::BlockingPool> pool_;
  std::mutex run_mu_;
  mutable std::mutex mu_;
  mutable std::condition_variable idle_;
  bool queued_ = false;
  int outstanding_ = 0;
};

RotatingFileWriter::RotatingFileWriter(RotatingFileOptions options)
    : options_(std::move(options)), maintenance_(std::make_shared<Maintenance>(options_)) {}

RotatingFileWriter::~RotatingFileWriter() { CloseFile(); }

void RotatingFileWriter::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

core::Result<void> RotatingFileWriter::Write(std::string_view data) {
  // Checked first, as data larger than a whole file would not fit even after a rotation.
  if (data.size() > options_.max_size) {
    return core::Fail(fmt::format("write length {} exceeds maximum file size {}", data.size(), options_.max_size));
  }
  std::lock_guard lock(mu_);
  if (fd_ < 0) {
    if (auto r = OpenExistingOrNew(data.size()); !r) return r;
  } else if (size_ + data.size() > options_.max_size) {
    // With a limit of 100 and 90 bytes in the file, a write of 10 still fits; one of 11 rotates
    // first and goes whole into the new file.
    if (auto r = Rotate(); !r) return r;
  }
  if (auto r = WriteAll(fd_, data); !r) {
    // Part of the data may have been written before the error, so the size is taken from the file
    // again.
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    return core::Fail(r.error().Wrap("log file " + options_.path));
  }
  size_ += data.size();
  return {};
}

core::Result<void> RotatingFileWriter::OpenExistingOrNew(std::size_t write_len) {
  // Also runs when an earlier open failed, since fd_ is then still negative and the next Write
  // comes back here.
  maintenance_->Schedule();  // leftovers of an earlier run
  const fs::path dir = fs::path(options_.path).parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  if (ec) return core::Fail(fmt::format("can't make directories for new logfile: {}", ec.message()));
  struct stat st {};
  if (::stat(options_.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return core::Fail(SysError("stat", options_.path));
    return OpenNew(kNewFileMode);
  }
  // A file left by an earlier run counts towards the limit; Rotate copes with no file being open.
  if (static_cast<std::uint64_t>(st.st_size) + write_len > options_.max_size) return Rotate();
  fd_ = ::open(options_.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_ < 0) return core::Fail(SysError("open", options_.path));
  size_ = static_cast<std::uint64_t>(st.st_size);
  return {};
}

core::Result<void> RotatingFileWriter::OpenNew(unsigned mode) {
  // O_APPEND puts each write at the current end of the file, even if something else has shortened
  // it.
  fd_ = ::open(options_.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  if (fd_ < 0) return core::Fail(SysError("open", options_.path));
  size_ = 0;
  return {};
}

core::Result<void> RotatingFileWriter::Rotate() {
  // From here until OpenNew succeeds fd_ is -1, so after a failure the next Write starts over by
  // opening the file.
  CloseFile();
  unsigned mode = kNewFileMode;
  struct stat st {};
  // If the file has vanished there is nothing to rename, and a new one is made with the default
  // mode.
  if (::stat(options_.path.c_str(), &st) == 0) {
    // Carries the permissions over: a log set to 0640 asks for 0640 again, less what the umask
    // removes.
    mode = st.st_mode & 07777;
    const std::string backup = FreeBackupName();
    if (::rename(options_.path.c_str(), backup.c_str()) != 0) {
      return core::Fail(SysError("can't rename log file to", backup));
    }
  }
  if (auto r = OpenNew(mode); !r) return r;
  // Comes after the rename, so the new backup is counted by this cleanup.
  maintenance_->Schedule();
  return {};
}

// Two rotations within one millisecond must not overwrite each other's file.
std::string RotatingFileWriter::FreeBackupName() const {
  TimePoint t = options_.clock();
  for (int i = 0; i < 1000; ++i, t += std::chrono::milliseconds(1)) {
    std::string name = BackupName(options_.path, t);
    // If the name ending in .123 is taken, .124 is tried next. The ".gz" name counts as taken too,
    // because compression removes the plain file.
    if (!Exists(name) && !Exists(name + ".gz")) return name;
  }
  return BackupName(options_.path, t);
}

void RotatingFileWriter::WaitForMaintenance() const { maintenance_->WaitIdle(); }

}  // namespace dbpg::observability

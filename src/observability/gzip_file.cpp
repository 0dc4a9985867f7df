/*
 * Compresses a file into a gzip copy and deletes the source only after the copy was closed
 * successfully. Small owner classes close the descriptors and the gzip stream on each early
 * return.
 */
#include "observability/gzip_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace dbpg::observability {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Gives up ownership: the destructor skips the -1 left behind.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Close leaves a null handle, so the destructor does not close the stream twice.
class GzWriter {
 public:
  explicit GzWriter(gzFile f) : f_(f) {}
  GzWriter(const GzWriter&) = delete;
  GzWriter& operator=(const GzWriter&) = delete;
  ~GzWriter() {
    if (f_ != nullptr) gzclose(f_);
  }
  [[nodiscard]] gzFile get() const { return f_; }
  // Flushes the trailer; false when that failed.
  bool Close() { return gzclose(std::exchange(f_, nullptr)) == Z_OK; }

 private:
  gzFile f_;
};

// Reads errno, so call it directly after the failing system call.
core::Error FileError(const std::string& what, const std::string& path) {
  return core::Error::New(what + " " + path + ": " + std::system_category().message(errno));
}

core::Result<void> Copy(int in, GzWriter& out, const std::string& src) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::Fail(FileError("read", src));
    if (n == 0) return {};
    // n is positive here and gzwrite returns 0 on error, so a failed write shows as a mismatch.
    if (gzwrite(out.get(), buf.data(), static_cast<unsigned>(n)) != n) return core::Fail("gzip write failed");
  }
}

core::Result<void> Compress(const std::string& src, const std::string& dst) {
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return core::Fail(FileError("open", src));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return core::Fail(FileError("stat", src));
  // A newly created copy takes the source's permission bits, less the umask; an existing file is
  // truncated.
  Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return core::Fail(FileError("open", dst));
  gzFile gz = gzdopen(out.get(), "wb");
  if (gz == nullptr) return core::Fail("gzip open " + dst + " failed");
  // gzclose closes the descriptor too, so keeping it here would close it twice.
  out.release();  // owned by gz from here
  GzWriter writer(gz);
  if (auto r = Copy(in.get(), writer, src); !r) return r;
  // Closed explicitly because the last compressed data is written now, and the destructor would
  // drop the error.
  if (!writer.Close()) return core::Fail("gzip close " + dst + " failed");
  return {};
}

}  // namespace

core::Result<void> GzipFile(const std::string& src, const std::string& dst) {
  if (auto r = Compress(src, dst); !r) {
    // Removes the partial copy; the source is still intact.
    std::remove(dst.c_str());
    return r;
  }
  // If this fails, both files remain and the caller gets an error.
  if (std::remove(src.c_str()) != 0) return core::Fail(FileError("remove", src));
  return {};
}

}  // namespace dbpg::observability

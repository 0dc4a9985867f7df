/*
 * Compresses a body into one gzip stream with zlib, appending the output to the caller's string.
 * NewGzipEncoder runs Init, after which Put feeds input and Finish ends the stream, both through
 * Deflate on the same z_stream. A Put after Finish fails, since the stream has ended.
 */
#include "http/gzip_encoder.hpp"

#include <zlib.h>

#include <limits>

namespace dbpg::http {

namespace {

// 32 KiB window (the most deflate has), with the gzip wrapper (+16).
constexpr int kWindowBits = 15 + 16;
constexpr int kMemLevel = 8;

// Not copyable, since zlib's state keeps a pointer back to the z_stream it was set up with.
class GzipEncoder final : public BodyEncoder {
 public:
  GzipEncoder() = default;
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;
  ~GzipEncoder() override {
    if (ready_) deflateEnd(&z_);
  }

  core::Result<void> Init(int level) {
    if (deflateInit2(&z_, level, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
      return core::Fail(core::Error::New("gzip: deflateInit2 failed"));
    }
    ready_ = true;
    return {};
  }

  core::Result<void> Finish(std::string& out) override { return Deflate({}, Z_FINISH, out); }

  // deflate's own figure: the window (2 x 32 KiB), its hash tables and the
  // pending buffer (memLevel 8), and the stream record.
  [[nodiscard]] std::size_t StateBytes() const override {
    // With these settings that is 131072 + 131072 + 6144 = 268288 bytes.
    return (std::size_t{1} << (15 + 2)) + (std::size_t{1} << (kMemLevel + 9)) + 6 * 1024;
  }

 protected:
  core::Result<void> Put(std::string_view in, bool flush, std::string& out) override {
    // A sync flush lets the client decode all input so far and keeps the stream open; without it
    // zlib may hold input back.
    return Deflate(in, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH, out);
  }

 private:
  core::Result<void> Deflate(std::string_view in, int flush, std::string& out) {
    std::string_view rest = in;
    for (;;) {
      const uInt take = static_cast<uInt>(std::min<std::size_t>(rest.size(), std::numeric_limits<uInt>::max()));
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
      z_.avail_in = take;
      const bool last_piece = take == rest.size();
      // Only the last piece carries the caller's mode, as finishing earlier would cut the stream
      // short. Empty input counts as one last piece, so Finish still reaches deflate.
      const int mode = last_piece ? flush : Z_NO_FLUSH;
      int rc = Z_OK;
      do {
        const std::size_t at = out.size();
        const std::size_t room = deflateBound(&z_, z_.avail_in) + 64;
        out.resize(at + room);
        z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z_.avail_out = static_cast<uInt>(room);
        rc = deflate(&z_, mode);
        out.resize(at + room - z_.avail_out);
        // Z_BUF_ERROR only says that no progress was possible, for example when an earlier round
        // had just filled the buffer, so it is not a failure.
        if (rc == Z_STREAM_ERROR) return core::Fail(core::Error::New("gzip: deflate failed"));
      } while (z_.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
      rest.remove_prefix(take);
      if (last_piece) return {};
    }
  }

  z_stream z_{};
  bool ready_ = false;
};

}  // namespace

core::Result<std::unique_ptr<BodyEncoder>> NewGzipEncoder(int level) {
  auto encoder = std::make_unique<GzipEncoder>();
  if (auto r = encoder->Init(level); !r) return core::Fail(r.error());
  return std::unique_ptr<BodyEncoder>(std::move(encoder));
}

// Level 0, which stores without compressing, and -1, zlib's default, lie outside this range.
LevelRange GzipLevels() { return {1, 9}; }

}  // namespace dbpg::http

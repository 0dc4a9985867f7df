#include "http/zstd_encoder.hpp"

#include <zstd.h>

namespace dbpg::http {

namespace {

// A window of 1 MiB at most: a client's decoder needs no more than that,
// whatever level the operator picks, and a stream's memory stays bounded.
constexpr int kWindowLog = 20;

core::Error ZstdError(std::size_t rc) { return core::Error::New(std::string("zstd: ") + ZSTD_getErrorName(rc)); }

class ZstdEncoder final : public BodyEncoder {
 public:
  ZstdEncoder() = default;
  ZstdEncoder(const ZstdEncoder&) = delete;
  ZstdEncoder& operator=(const ZstdEncoder&) = delete;
  ~ZstdEncoder() override { ZSTD_freeCCtx(cctx_); }

  core::Result<void> Init(int level) {
    cctx_ = ZSTD_createCCtx();
    if (cctx_ == nullptr) return core::Fail(core::Error::New("zstd: out of memory"));
    for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, level}, std::pair{ZSTD_c_windowLog, kWindowLog}}) {
      if (auto rc = ZSTD_CCtx_setParameter(cctx_, param, value); ZSTD_isError(rc)) return core::Fail(ZstdError(rc));
    }
    // A checksum lets the client tell a damaged stream from a whole one.
    if (auto rc = ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 1); ZSTD_isError(rc)) {
      return core::Fail(ZstdError(rc));
    }
    return {};
  }

  core::Result<void> Finish(std::string& out) override { return Compress({}, ZSTD_e_end, out); }

  [[nodiscard]] std::size_t StateBytes() const override { return ZSTD_sizeof_CCtx(cctx_); }

 protected:
  core::Result<void> Put(std::string_view in, bool flush, std::string& out) override {
    return Compress(in, flush ? ZSTD_e_flush : ZSTD_e_continue, out);
  }

 private:
  core::Result<void> Compress(std::string_view in, ZSTD_EndDirective mode, std::string& out) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      const std::size_t at = out.size();
      const std::size_t room = ZSTD_compressBound(input.size - input.pos) + ZSTD_CStreamOutSize();
      out.resize(at + room);
      ZSTD_outBuffer output{out.data() + at, room, 0};
      const std::size_t left = ZSTD_compressStream2(cctx_, &output, &input, mode);
      out.resize(at + output.pos);
      if (ZSTD_isError(left)) return core::Fail(ZstdError(left));
      const bool done = mode == ZSTD_e_continue ? input.pos == input.size : left == 0;
      if (done) return {};
    }
  }

  ZSTD_CCtx* cctx_ = nullptr;
};

}  // namespace

core::Result<std::unique_ptr<BodyEncoder>> NewZstdEncoder(int level) {
  auto encoder = std::make_unique<ZstdEncoder>();
  if (auto r = encoder->Init(level); !r) return core::Fail(r.error());
  return std::unique_ptr<BodyEncoder>(std::move(encoder));
}

// Negative levels are zstd's fastest. With the 1 MiB window, level 9 holds
// about 14 MiB per stream and the levels above it 26 to 83 MiB: they are
// refused, so that a stream's memory stays bounded.
LevelRange ZstdLevels() { return {-7, 9}; }

}  // namespace dbpg::http

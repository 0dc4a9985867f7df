/*
 * Turns gzip or zstd bytes back into plain text, keeping the library's state between calls so that
 * a body may be cut at any byte. Feed chooses the path by the coding given at construction. Both
 * decoding loops return the text of this call and note a finished stream or an error in flags that
 * outlast it, so the pieces go in as they came off the wire and Ended is asked after the last one.
 */
#pragma once
// Streaming decoders of the tests: each Feed returns what the bytes so far
// decode to, as a client reading chunk by chunk would see it.

#include <zlib.h>
#include <zstd.h>

#include <string>
#include <string_view>

#include "http/content_coding.hpp"

namespace dbpg::http::testing {

class Decoder {
 public:
  explicit Decoder(ContentCoding coding) : coding_(coding) {
    // 15 is zlib's largest window, and adding 16 makes inflate expect the gzip header and trailer
    // instead of zlib's own.
    if (coding_ == ContentCoding::kGzip) inflateInit2(&z_, 15 + 16);
    if (coding_ == ContentCoding::kZstd) d_ = ZSTD_createDCtx();
  }
  ~Decoder() {
    if (coding_ == ContentCoding::kGzip) inflateEnd(&z_);
    // For the other codings d_ is still null, which ZSTD_freeDCtx accepts.
    ZSTD_freeDCtx(d_);
  }
  // A copy would release the same decoder state twice.
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  std::string Feed(std::string_view in) {
    if (coding_ == ContentCoding::kIdentity) return std::string(in);
    return coding_ == ContentCoding::kGzip ? Inflate(in) : Unzstd(in);
  }
  // The stream's end (gzip trailer, zstd frame end) was decoded, with nothing wrong.
  [[nodiscard]] bool Ended() const { return ended_ && !failed_; }
  [[nodiscard]] bool Failed() const { return failed_; }

 private:
  std::string Inflate(std::string_view in) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    // A full buffer may mean that zlib still holds output, so the loop goes on even with the input
    // used up. If the text ended exactly at 16384 bytes, the extra call makes no progress and
    // returns Z_BUF_ERROR, which stops the loop without counting as a failure.
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      const int rc = inflate(&z_, Z_SYNC_FLUSH);
      out.append(buf, sizeof buf - z_.avail_out);
      if (rc == Z_STREAM_END) ended_ = true;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) failed_ = true;
      if (rc != Z_OK) break;
    } while (z_.avail_in > 0 || z_.avail_out == 0);
    return out;
  }

  std::string Unzstd(std::string_view in) {
    std::string out;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    char buf[16384];
    for (;;) {
      ZSTD_outBuffer output{buf, sizeof buf, 0};
      const std::size_t rc = ZSTD_decompressStream(d_, &output, &input);
      out.append(buf, output.pos);
      if (ZSTD_isError(rc)) {
        failed_ = true;
        break;
      }
      // zstd returns 0 once a frame is completely decoded and flushed; a positive value means that
      // it expects more.
      if (rc == 0) ended_ = true;
      // Consumed input is not enough to stop: with the output buffer full, decoded bytes may still
      // wait inside the context.
      if (input.pos == input.size && output.pos < output.size) break;
    }
    return out;
  }

  ContentCoding coding_;
  z_stream z_{};
  ZSTD_DCtx* d_ = nullptr;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace dbpg::http::testing

#pragma once
// Compresses a response body as it is sent. Each Encode ends with a flush, so
// the client can decode everything handed in so far from what was written.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "http/content_coding.hpp"

namespace dbpg::http {

class BodyEncoder {
 public:
  virtual ~BodyEncoder() = default;
  // Appends the compressed form of `parts` to `out`, flushed to a byte boundary.
  core::Result<void> Encode(std::span<const std::string_view> parts, std::string& out);
  // Appends what ends the compressed stream (trailer, checksum).
  virtual core::Result<void> Finish(std::string& out) = 0;
  // Memory the compressor holds (window, tables, its own buffers).
  [[nodiscard]] virtual std::size_t StateBytes() const = 0;

 protected:
  // Appends the compressed form of `in`; with `flush`, everything so far
  // becomes decodable from what was appended.
  virtual core::Result<void> Put(std::string_view in, bool flush, std::string& out) = 0;
};

// A compressor for `coding` at `level`; identity has none (nullptr).
core::Result<std::unique_ptr<BodyEncoder>> MakeBodyEncoder(ContentCoding coding, int level);

// Levels each coding accepts.
struct LevelRange {
  int min, max;
};
LevelRange CodingLevels(ContentCoding coding);

}  // namespace dbpg::http

/*
 * Feeds the parts of a body to a compressor and chooses the compressor for a coding once its level
 * is known to be in range.
 */
#include "http/body_encoder.hpp"

#include "http/gzip_encoder.hpp"
#include "http/zstd_encoder.hpp"

namespace dbpg::http {

core::Result<void> BodyEncoder::Encode(std::span<const std::string_view> parts, std::string& out) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the last part flushes, so three parts cost one flush. An empty list never reaches Put,
    // and after a failure `out` may already hold output of earlier parts.
    if (auto r = Put(parts[i], i + 1 == parts.size(), out); !r) return r;
  }
  return {};
}

core::Result<std::unique_ptr<BodyEncoder>> MakeBodyEncoder(ContentCoding coding, int level) {
  const LevelRange range = CodingLevels(coding);
  if (level < range.min || level > range.max) {
    return core::Fail(core::Error::New(std::string(CodingName(coding)) + " level " + std::to_string(level) +
                                       " is out of range " + std::to_string(range.min) + ".." +
                                       std::to_string(range.max)));
  }
  switch (coding) {
    case ContentCoding::kGzip:
      return NewGzipEncoder(level);
    case ContentCoding::kZstd:
      return NewZstdEncoder(level);
    case ContentCoding::kIdentity:
      break;
  }
  // Identity gives a successful result holding nullptr, so callers must test the pointer too.
  return std::unique_ptr<BodyEncoder>{};
}

LevelRange CodingLevels(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kGzip:
      return GzipLevels();
    case ContentCoding::kZstd:
      return ZstdLevels();
    case ContentCoding::kIdentity:
      break;
  }
  // Identity accepts level 0 alone.
  return {0, 0};
}

}  // namespace dbpg::http

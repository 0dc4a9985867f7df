#pragma once
// gzip (RFC 1952) through zlib's deflate.

#include <memory>

#include "http/body_encoder.hpp"

namespace dbpg::http {

core::Result<std::unique_ptr<BodyEncoder>> NewGzipEncoder(int level);
LevelRange GzipLevels();

}  // namespace dbpg::http

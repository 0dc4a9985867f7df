#pragma once
// zstd (RFC 8878) through libzstd's streaming compressor.

#include <memory>

#include "http/body_encoder.hpp"

namespace dbpg::http {

core::Result<std::unique_ptr<BodyEncoder>> NewZstdEncoder(int level);
LevelRange ZstdLevels();

}  // namespace dbpg::http

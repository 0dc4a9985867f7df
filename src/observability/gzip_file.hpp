#pragma once
// gzip compression of a finished log file.

#include <string>

#include "core/error.hpp"

namespace dbpg::observability {

// Writes `src` gzip-compressed to `dst` (same permissions), then removes
// `src`. On failure `src` stays and a partial `dst` is removed.
core::Result<void> GzipFile(const std::string& src, const std::string& dst);

}  // namespace dbpg::observability

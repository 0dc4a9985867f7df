#pragma once
// The request-target of a request line split into its decoded path and raw query.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace dbpg::http {

struct Target {
  std::string path;       // percent-decoded
  std::string raw_query;  // as sent, without "?"
  std::string host;       // from an absolute-form target, else empty
};

// Accepts origin form ("/p?q"), absolute form ("http://h/p") and "*".
core::Result<Target> ParseTarget(std::string_view target);

}  // namespace dbpg::http

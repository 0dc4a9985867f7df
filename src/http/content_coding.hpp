#pragma once
// Content codings of response bodies: which ones the operator offers, and
// which one a request's Accept-Encoding picks among them.

#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace dbpg::http {

enum class ContentCoding { kIdentity, kGzip, kZstd };

// The token of a coding as Content-Encoding names it ("identity" for none).
std::string_view CodingName(ContentCoding coding);

// A comma-separated list of coding names in the service's order of
// preference ("zstd,gzip"); empty offers none. Unknown names are an error.
core::Result<std::vector<ContentCoding>> ParseOfferedCodings(std::string_view text);

// The coding for a response to a request whose Accept-Encoding is `accept`:
// the offered coding of highest q-value (ties go to the earlier offered),
// unless the header weighs identity above it. No header, or an empty one, means
// identity, as does a header that accepts none of the offered codings.
ContentCoding NegotiateCoding(std::string_view accept, const std::vector<ContentCoding>& offered);

}  // namespace dbpg::http

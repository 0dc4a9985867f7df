// The session's compression of answers: which answers may be compressed, the
// coding the client accepts, and the headers that say so.
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "http/listener.hpp"
#include "http/session.hpp"

namespace dbpg::http {

namespace bhttp = boost::beast::http;
using boost::beast::iequals;

namespace {

std::string_view HeaderOf(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Successful JSON and NDJSON answers that carry no coding of their own;
// errors and everything else go out as they are.
bool Encodable(unsigned status, const Headers& headers) {
  if (status < 200 || status >= 300 || status == 204) return false;
  if (!HeaderOf(headers, "Content-Encoding").empty()) return false;
  const std::string_view type = HeaderOf(headers, "Content-Type");
  return StartsWithFold(type, "application/json") || StartsWithFold(type, "application/x-ndjson");
}

}  // namespace

void Session::Negotiate(const Request& req) {
  request_.accepted = NegotiateCoding(req.Header("Accept-Encoding"), listener_->settings.compression);
}

bool Session::BeginEncoding(unsigned status, const Headers& headers, std::size_t size, bhttp::fields& out) {
  const ServerSettings& s = listener_->settings;
  if (s.compression.empty() || !Encodable(status, headers)) return false;
  // The answer depends on Accept-Encoding whenever compression is on, even
  // where this one goes out plain (a small body, a client that did not ask).
  out.insert(bhttp::field::vary, "Accept-Encoding");
  if (request_.accepted == ContentCoding::kIdentity || request_.head_request || size < s.compress_min_bytes) {
    return false;
  }
  const int level = request_.accepted == ContentCoding::kGzip ? s.gzip_level : s.zstd_level;
  auto encoder = MakeBodyEncoder(request_.accepted, level);
  if (!encoder || !*encoder) return false;  // no compressor: the answer goes out plain
  request_.encoder = std::move(*encoder);
  out.set(bhttp::field::content_encoding, CodingName(request_.accepted));
  return true;
}

}  // namespace dbpg::http

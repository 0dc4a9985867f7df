/*
 * Receives Beast's parsing callbacks and copies what they carry into req, the version and flags,
 * and the string that body points to. The copies are needed because the views passed in do not own
 * their characters. Body bytes that arrive while body is null end the parse with an error.
 */
#include "http/request_parser.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/beast/core/string.hpp>

namespace dbpg::http {

namespace bhttp = boost::beast::http;

void RequestParser::on_request_impl(bhttp::verb method, string_view method_str, string_view target, int v,
                                    error_code&) {
  verb = method;
  req.method = std::string(method_str);
  req.target = std::string(target);
  version = static_cast<unsigned>(v);
}

void RequestParser::on_field_impl(bhttp::field f, string_view name, string_view value, error_code&) {
  if (f == bhttp::field::expect && boost::beast::iequals(value, "100-continue")) expect_continue = true;
  req.headers.emplace_back(std::string(name), std::string(value));
}

// Reserves at most 1 MiB (1 << 20): a declared 5 GiB still reserves 1 MiB, and append grows the
// string as bytes arrive.
void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  // A declared length is only a hint: the bytes may never come.
  if (length && body != nullptr) body->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, 1 << 20)));
}

std::size_t RequestParser::on_body_impl(string_view data, error_code& ec) {
  if (body == nullptr) {
    ec = boost::asio::error::operation_not_supported;  // nobody asked for the body
    return 0;
  }
  body->append(data.data(), data.size());
  return data.size();
}

}  // namespace dbpg::http

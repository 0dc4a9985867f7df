#pragma once
// Parses a request head straight into Request. Beast's own field container
// caps a field at 64 KiB (and throws past it); here only the header block
// limit applies. Body bytes go to `body` only once a route asks for them.

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "http/exchange.hpp"

namespace dbpg::http {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  Request req;
  std::string* body = nullptr;
  boost::beast::http::verb verb = boost::beast::http::verb::unknown;
  unsigned version = 11;
  bool expect_continue = false;

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb method, string_view method_str, string_view target, int v,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field f, string_view name, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  std::size_t on_body_impl(string_view data, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code& ec) override {
    return on_body_impl(data, ec);
  }
  void on_finish_impl(error_code&) override {}
};

}  // namespace dbpg::http

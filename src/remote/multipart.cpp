/*
 * Writes a multipart/form-data body as a sequence of pipe writes. StartPart puts the delimiter and
 * headers in front of each part, the part's content follows through Write, and Close ends the
 * body. Calls must come in that order, one awaited after the other, because the pieces share one
 * pipe and carry no position of their own.
 */
#include "remote/multipart.hpp"

#include <random>

#include <fmt/format.h>

namespace asio = boost::asio;

namespace dbpg::remote {

namespace {

std::string RandomBoundary() {
  std::random_device rd;
  std::string out;
  // The mask keeps one byte, so each round adds exactly two digits (7 gives "07") and the boundary
  // is 60 characters, under the format's limit of 70. Hex digits need no quoting in the
  // Content-Type header.
  for (int i = 0; i < 30; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

}  // namespace

// Works one character at a time, so an added backslash is not escaped again: a"b becomes a\"b.
std::string QuoteParam(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

MultipartWriter::MultipartWriter(std::shared_ptr<PipeWriter> out) : out_(std::move(out)), boundary_(RandomBoundary()) {}

std::string MultipartWriter::FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }

asio::awaitable<core::Result<void>> MultipartWriter::StartPart(std::string headers) {
  // The line break before a delimiter belongs to the delimiter, not to the previous part's
  // content; the first part has nothing to end.
  std::string head = first_ ? "" : "\r\n";
  first_ = false;
  // Each header line in headers already ends with a line break, so the one added here makes the
  // blank line that separates headers from content.
  head += "--" + boundary_ + "\r\n" + headers + "\r\n";
  co_return co_await out_->Write(std::move(head));
}

asio::awaitable<core::Result<void>> MultipartWriter::CreateFormFile(const std::string& field,
                                                                    const std::string& filename) {
  co_return co_await StartPart(fmt::format(
      "Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: application/octet-stream\r\n",
      QuoteParam(field), QuoteParam(filename)));
}

asio::awaitable<core::Result<void>> MultipartWriter::Write(std::string bytes) {
  co_return co_await out_->Write(std::move(bytes));
}

asio::awaitable<core::Result<void>> MultipartWriter::WriteField(const std::string& name, std::string value) {
  auto r = co_await StartPart(fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n", QuoteParam(name)));
  if (!r) co_return r;
  co_return co_await out_->Write(std::move(value));
}

// Ends the body only; the pipe stays open, and its owner must still close the PipeWriter for the
// reader to see the end.
asio::awaitable<core::Result<void>> MultipartWriter::Close() {
  std::string tail = first_ ? "" : "\r\n";
  co_return co_await out_->Write(tail + "--" + boundary_ + "--\r\n");
}

}  // namespace dbpg::remote

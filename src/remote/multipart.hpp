#pragma once
// A multipart/form-data body written piece by piece into a pipe.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "remote/pipe.hpp"

namespace dbpg::remote {

class MultipartWriter {
 public:
  // A random boundary.
  explicit MultipartWriter(std::shared_ptr<PipeWriter> out);

  // "multipart/form-data; boundary=…"
  [[nodiscard]] std::string FormDataContentType() const;
  [[nodiscard]] const std::string& Boundary() const { return boundary_; }

  // Starts a file part; the bytes written next are its content.
  boost::asio::awaitable<core::Result<void>> CreateFormFile(const std::string& field, const std::string& filename);
  boost::asio::awaitable<core::Result<void>> Write(std::string bytes);
  boost::asio::awaitable<core::Result<void>> WriteField(const std::string& name, std::string value);
  // The closing boundary.
  boost::asio::awaitable<core::Result<void>> Close();

 private:
  boost::asio::awaitable<core::Result<void>> StartPart(std::string headers);

  std::shared_ptr<PipeWriter> out_;
  std::string boundary_;
  bool first_ = true;
};

// A quoted-string parameter value: backslash and double quote escaped, line
// breaks percent-encoded so that a name cannot add header lines.
std::string QuoteParam(const std::string& s);

}  // namespace dbpg::remote

#pragma once
// Byte streams read piece by piece: request bodies sent as they are produced
// and response bodies handed on unread.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"

namespace dbpg::remote {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to buf.size() bytes; 0 only at the end of the stream.
  virtual boost::asio::awaitable<core::Result<std::size_t>> Read(std::span<char> buf) = 0;
  // Gives the source up; reading afterwards fails.
  virtual core::Result<void> Close() = 0;
};

// A stream over bytes held in memory; closing it does nothing.
std::shared_ptr<ByteStream> StringStream(std::string bytes);

// Everything up to the end of the stream.
boost::asio::awaitable<core::Result<std::string>> ReadAll(ByteStream& stream);

}  // namespace dbpg::remote

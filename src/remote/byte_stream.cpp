/*
 * Provides an in-memory byte stream and a loop that drains a stream into one string. Both rely on
 * a zero-length read meaning the end.
 */
#include "remote/byte_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace asio = boost::asio;

namespace dbpg::remote {

namespace {

class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  asio::awaitable<core::Result<std::size_t>> Read(std::span<char> buf) override {
    // pos_ never passes the size, so the subtraction cannot wrap; at the end n is 0.
    const std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }

  core::Result<void> Close() override { return {}; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::shared_ptr<ByteStream> StringStream(std::string bytes) { return std::make_shared<MemoryStream>(std::move(bytes)); }

asio::awaitable<core::Result<std::string>> ReadAll(ByteStream& stream) {
  std::string out;
  std::array<char, 16 * 1024> buf{};
  for (;;) {
    auto n = co_await stream.Read(buf);
    // An error drops the bytes gathered so far.
    if (!n) co_return core::Fail(n.error());
    // The stream is left open; closing it is up to the caller.
    if (*n == 0) co_return out;
    out.append(buf.data(), *n);
  }
}

}  // namespace dbpg::remote

#pragma once
// Where propagators read and write their headers.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbpg::telemetry::tracer {

using Headers = std::vector<std::pair<std::string, std::string>>;

class TextMapReader {
 public:
  virtual ~TextMapReader() = default;
  // Every value under key (names compare case-insensitively), in order.
  [[nodiscard]] virtual std::vector<std::string_view> Values(std::string_view key) const = 0;
};

class TextMapWriter {
 public:
  virtual ~TextMapWriter() = default;
  // Replaces every value under key.
  virtual void Set(std::string_view key, std::string value) = 0;
};

class HeaderReader final : public TextMapReader {
 public:
  explicit HeaderReader(const Headers& headers) : headers_(headers) {}
  [[nodiscard]] std::vector<std::string_view> Values(std::string_view key) const override;

 private:
  const Headers& headers_;
};

class HeaderWriter final : public TextMapWriter {
 public:
  explicit HeaderWriter(Headers& headers) : headers_(headers) {}
  void Set(std::string_view key, std::string value) override;

 private:
  Headers& headers_;
};

}  // namespace dbpg::telemetry::tracer

#pragma once
// The server's settings with their defaults filled in, as the listener and
// every connection read them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "http/server.hpp"

namespace dbpg::http {

struct Limits {
  explicit Limits(const ServerSettings& s);

  std::size_t header;
  std::uint64_t body;
  std::chrono::milliseconds head, idle, write, quiet;
  std::optional<std::chrono::milliseconds> request;  // whole request, head and body
};

}  // namespace dbpg::http

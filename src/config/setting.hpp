#pragma once
// How a record tells the loader about its configurable values: one Setting per
// key, in declared order, each pointing at the member it fills.

#include <atomic>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dbpg::config {

// A member that is a record without configurable members; shows as {}.
struct EmptyObject {};

using Target = std::variant<EmptyObject, std::string*, bool*, std::int64_t*, std::uint32_t*, std::uint64_t*,
                            std::atomic<std::uint64_t>*>;

struct Setting {
  std::string key;  // dotted path as written in files, e.g. "http.port"
  Target target;
  bool secret = false;  // never printed in clear
};

class Record {
 public:
  virtual ~Record() = default;
  [[nodiscard]] virtual std::vector<Setting> Settings() = 0;
};

}  // namespace dbpg::config

#pragma once
// The operator's guard against reaching networks of its own through a
// request's host: ranges no connection may go to, checked on every address
// a host resolves to (and on literal addresses) just before connecting.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "postgres/driver/link/connect_params.hpp"

namespace dbpg::postgres::driver::link {

class AddressPolicy {
 public:
  // Nothing denied.
  AddressPolicy() = default;

  // Ranges in CIDR form ("10.0.0.0/8", "fe80::/10"; a bare address is a
  // range of one), separated by commas or blanks. Fails naming the first
  // entry that is not one.
  static core::Result<AddressPolicy> Parse(std::string_view ranges);

  [[nodiscard]] bool Empty() const { return denied_.empty(); }

  // Whether a connection may go to `address` (an IPv4 or IPv6 address in
  // text form; an IPv4 address mapped into IPv6 counts as the IPv4 one).
  // Text that is no address is not allowed unless nothing is denied.
  [[nodiscard]] bool Allowed(std::string_view address) const;

  // The keywords' addresses (`hostaddr`, one per host entry) all allowed;
  // fails naming the first denied one. Socket hosts have no address.
  [[nodiscard]] core::Result<void> Check(const ConnectParams::Keywords& keywords) const;

 private:
  struct Range {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    bool v6 = false;
    unsigned prefix = 0;
  };
  std::vector<Range> denied_;
};

}  // namespace dbpg::postgres::driver::link

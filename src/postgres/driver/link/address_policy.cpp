/*
 * Turns address text into bytes and matches them by prefix against a list of denied ranges. Parse
 * fills that list from the operator's text, Allowed tests one address against it, and Check walks
 * a connection's host and address lists in step, asking Allowed about the addresses it finds. Both
 * sides of a comparison come from BytesOf, so an address is judged by its bytes and not by its
 * spelling. With an empty list everything passes, even text that is no address.
 */
#include "postgres/driver/link/address_policy.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

namespace dbpg::postgres::driver::link {

namespace {

struct Bytes {
  std::array<std::uint8_t, 16> bytes{};
  bool v6 = false;
};

// An IPv4 address mapped into IPv6 is the IPv4 one: it reaches the same host.
std::optional<Bytes> BytesOf(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  Bytes out;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) {
    auto b = address.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes.begin());
  } else {
    out.bytes = address.to_v6().to_bytes();
    out.v6 = true;
  }
  return out;
}

bool SamePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b, unsigned prefix) {
  for (unsigned i = 0; i < prefix / 8; ++i) {
    if (a[i] != b[i]) return false;
  }
  // A prefix of 128 has to return here, since index 16 lies past the end of the arrays.
  if (prefix % 8 == 0) return true;
  // For fe80::/10 the loop has compared one whole byte and two bits are left: the mask is 0xC0, so
  // a second byte of 0xBF still matches 0x80, while 0xC0 does not.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - prefix % 8));
  return (a[prefix / 8] & mask) == (b[prefix / 8] & mask);
}

// The entries of a list; `keep_empty` keeps empty ones in their places
// (libpq pairs hosts and addresses by position).
std::vector<std::string_view> Entries(std::string_view text, std::string_view separators, bool keep_empty) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (keep_empty || end > start) out.push_back(text.substr(start, end - start));
    if (end == text.size()) return out;
    start = end + 1;
  }
}

bool SocketHost(std::string_view host) { return host.empty() || host.front() == '/' || host.front() == '@'; }

}  // namespace

core::Result<AddressPolicy> AddressPolicy::Parse(std::string_view ranges) {
  AddressPolicy policy;
  for (auto entry : Entries(ranges, ", \t\r\n", false)) {
    auto invalid = [&] {
      return core::Fail(fmt::format("\"{}\" is not an address range (such as 10.0.0.0/8)", entry));
    };
    const auto slash = entry.find('/');
    auto address = BytesOf(entry.substr(0, slash));
    if (!address) return invalid();
    const unsigned width = address->v6 ? 128 : 32;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
      const auto digits = entry.substr(slash + 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || prefix > width) {
        return invalid();
      }
    }
    policy.denied_.push_back({address->bytes, address->v6, prefix});
  }
  return policy;
}

bool AddressPolicy::Allowed(std::string_view address) const {
  if (denied_.empty()) return true;
  auto bytes = BytesOf(address);
  if (!bytes) return false;
  for (const auto& range : denied_) {
    if (range.v6 == bytes->v6 && SamePrefix(range.bytes, bytes->bytes, range.prefix)) return false;
  }
  return true;
}

core::Result<void> AddressPolicy::Check(const ConnectParams::Keywords& keywords) const {
  if (denied_.empty()) return {};
  std::string_view hosts, addresses;
  for (const auto& [k, v] : keywords) {
    if (k == "host") hosts = v;
    if (k == "hostaddr") addresses = v;
  }
  const auto host_list = Entries(hosts, ",", true);
  const auto address_list = Entries(addresses, ",", true);
  for (std::size_t i = 0; i < std::max(host_list.size(), address_list.size()); ++i) {
    const std::string_view host = i < host_list.size() ? host_list[i] : std::string_view();
    const std::string_view address = i < address_list.size() ? address_list[i] : std::string_view();
    // libpq would look up a name without an address by itself, past this check, so only socket
    // hosts may lack one.
    if (address.empty()) {
      if (SocketHost(host)) continue;
      return core::Fail(fmt::format("host \"{}\" has no checked address", host));
    }
    if (!Allowed(address)) return core::Fail(fmt::format("address {} of host \"{}\" is not allowed", address, host));
  }
  return {};
}

}  // namespace dbpg::postgres::driver::link

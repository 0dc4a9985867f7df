#include <gtest/gtest.h>

#include <string>

#include "postgres/driver/link/address_policy.hpp"

namespace dbpg::postgres::driver::link {
namespace {

AddressPolicy Policy(std::string_view ranges) {
  auto policy = AddressPolicy::Parse(ranges);
  EXPECT_TRUE(policy) << ranges << ": " << policy.error().What();
  return policy.value_or(AddressPolicy{});
}

TEST(AddressPolicy, ParsesRangeListsAndNamesTheFirstBadEntry) {
  EXPECT_TRUE(Policy("").Empty());
  EXPECT_TRUE(Policy(" , ").Empty());
  EXPECT_FALSE(Policy("169.254.0.0/16, 127.0.0.0/8 10.0.0.0/8,\tfe80::/10 ::1").Empty());
  struct Bad {
    const char* ranges;
    const char* named;
  };
  for (const Bad& b : {Bad{"10.0.0.0/33", "10.0.0.0/33"}, Bad{"127.0.0.0/8,db.example.com", "db.example.com"},
                       Bad{"10.0.0.0/", "10.0.0.0/"}, Bad{"10.0.0.0/8x", "10.0.0.0/8x"}, Bad{"::/129", "::/129"},
                       Bad{"10.0.0.0/-1", "10.0.0.0/-1"}, Bad{"10.0.0/8", "10.0.0/8"}}) {
    auto policy = AddressPolicy::Parse(b.ranges);
    ASSERT_FALSE(policy) << b.ranges;
    EXPECT_EQ(policy.error().What(), std::string("\"") + b.named + "\" is not an address range (such as 10.0.0.0/8)");
  }
}

TEST(AddressPolicy, DeniesEveryAddressInsideARange) {
  const AddressPolicy policy =
      Policy("127.0.0.0/8, 10.0.0.0/8, 192.168.1.7, 172.16.0.0/12, fe80::/10, ::1/128, 0.0.0.0/8");
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"128.0.0.1", true},
      {"10.1.2.3", false},
      {"11.0.0.0", true},
      {"192.168.1.7", false},
      {"192.168.1.8", true},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"::1", false},
      {"::2", true},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", true},
      {"::ffff:127.0.0.1", false},  // mapped: the IPv4 host
      {"::ffff:8.8.8.8", true},
      {"0.0.0.0", false},
      {"8.8.8.8", true},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.Allowed(c.address), c.allowed) << c.address;
  EXPECT_TRUE(AddressPolicy{}.Allowed("127.0.0.1"));
  EXPECT_TRUE(AddressPolicy{}.Allowed("not an address"));  // nothing denied: nothing checked
  EXPECT_FALSE(Policy("0.0.0.0/0").Allowed("203.0.113.9"));
  EXPECT_TRUE(Policy("0.0.0.0/0").Allowed("2001:db8::1"));
  EXPECT_FALSE(Policy("::/0").Allowed("2001:db8::1"));
}

// The addresses libpq is handed, entry by entry beside their hosts.
TEST(AddressPolicy, ChecksEveryHostAddressOfTheKeywords) {
  const AddressPolicy policy = Policy("127.0.0.0/8");
  using K = ConnectParams::Keywords;
  struct Case {
    const char* what;
    K keywords;
    const char* failure;  // empty: allowed
  };
  const Case cases[] = {
      {"one allowed", K{{"host", "db"}, {"hostaddr", "192.0.2.1"}}, ""},
      {"resolved to loopback", K{{"host", "localhost,localhost"}, {"hostaddr", "::1,127.0.0.1"}},
       "address 127.0.0.1 of host \"localhost\" is not allowed"},
      {"second of a list", K{{"host", "a,b"}, {"hostaddr", "192.0.2.1,127.0.0.2"}},
       "address 127.0.0.2 of host \"b\" is not allowed"},
      {"socket entry has no address", K{{"host", "/tmp,db"}, {"hostaddr", ",192.0.2.1"}}, ""},
      {"a network host left unresolved", K{{"host", "db"}}, "host \"db\" has no checked address"},
      {"more addresses than hosts", K{{"host", "db"}, {"hostaddr", "192.0.2.1,127.0.0.1"}},
       "address 127.0.0.1 of host \"\" is not allowed"},
  };
  for (const auto& c : cases) {
    auto checked = policy.Check(c.keywords);
    if (*c.failure == '\0') {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error().What();
    } else {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error().What(), c.failure) << c.what;
    }
  }
  EXPECT_TRUE(AddressPolicy{}.Check(K{{"host", "db"}}));
}

}  // namespace
}  // namespace dbpg::postgres::driver::link

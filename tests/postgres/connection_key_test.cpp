// The connection cache's key: the same fields give the same key on every
// thread, any other field gives another, and no two lists run together.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "postgres/driver/pooling/connection_cache.hpp"

namespace dbpg::postgres::driver::pooling {
namespace {

using Keywords = link::ConnectParams::Keywords;

TEST(ConnectionCacheKey, SameFieldsSameKeyOnEveryThreadAnyOtherFieldAnother) {
  const Keywords fields = {{"host", "db.example"}, {"user", "ana"}, {"password", "first pass"}};
  const auto key = ConnectionCache::KeyOf(fields);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(ConnectionCache::KeyOf(fields), key);  // the keyed context starts each message anew
  std::string elsewhere;
  std::thread([&] { elsewhere = ConnectionCache::KeyOf(fields); }).join();
  EXPECT_EQ(elsewhere, key);

  const Keywords others[] = {
      {{"host", "db.example"}, {"user", "ana"}, {"password", "other pass"}},
      {{"host", "db.example"}, {"user", "an"}, {"password", "afirst pass"}},  // the same bytes run together
      {{"host", "db.example"}, {"user", "ana"}},
  };
  for (const auto& other : others) EXPECT_NE(ConnectionCache::KeyOf(other), key) << other.back().second;
}

}  // namespace
}  // namespace dbpg::postgres::driver::pooling

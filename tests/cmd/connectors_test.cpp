/*
 * Parses the embedded connector table and looks up config::kPluginKey in it, then feeds small JSON
 * texts to ConnectorVersion to fix which of them give a version, an empty string or an error.
 */
#include <gtest/gtest.h>

#include "cmd/connectors.hpp"
#include "config/constants.hpp"

namespace dbpg::cmd {
namespace {

TEST(Connectors, EmbeddedTableNamesThisModule) {
  auto rows = ParseConnectors(EmbeddedConnectors());
  ASSERT_TRUE(rows) << rows.error().What();
  ASSERT_TRUE(rows->contains(std::string(config::kPluginKey)));
  EXPECT_FALSE(rows->at(std::string(config::kPluginKey)).version.empty());
  EXPECT_EQ(rows->at(std::string(config::kPluginKey)).port, "6050");
}

TEST(Connectors, VersionLookupFailures) {
  EXPECT_EQ(*ConnectorVersion(R"({"a": {"version": "2.0.1", "port": "1"}, "b": {}})", "a"), "2.0.1");
  // A key that is present with null counts as found and gives an empty version, whereas an absent
  // key is an error.
  EXPECT_EQ(*ConnectorVersion(R"({"b": null})", "b"), "");

  auto missing = ConnectorVersion(R"({"other": {"version": "1"}})", "database_postgres");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "cannot find key for plugin database_postgres in CONNECTORS.json file");

  for (const char* bad : {"{", "[]", R"({"a": 5})", R"({"a": {"version": 1}})"}) {
    EXPECT_FALSE(ConnectorVersion(bad, "a")) << bad;
  }
}

}  // namespace
}  // namespace dbpg::cmd

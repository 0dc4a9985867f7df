#pragma once
// The statements an aggregate body renders to, made the way the service makes
// them, and the check that PostgreSQL's parser accepts a rendered text. Shared
// by the rule builder's fuzz target and the test that replays its corpus.

#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query_builder/builder/aggregate.hpp"
#include "query_builder/common/req_rule.hpp"
#include "support/pg_env_connect.hpp"
#include "wire/aggregate.hpp"

namespace dbpg::fuzz {

// Aggregate and count statement of the body's rules; none when the body does
// not decode. A statement that cannot be rendered holds its error.
inline std::optional<std::vector<core::Result<std::string>>> RenderAggregateBody(std::string_view body) {
  plugin_client::GetAggregateRequest req;
  if (!types::DecodeInto(body, req)) return std::nullopt;
  const auto rules = common::ReqRuleGroupToRuleGroup(types::Items(req.RuleGroup));
  std::vector<core::Result<std::string>> out;
  out.push_back(builder::BuildAggregate("postgres", rules).ToSQL());
  out.push_back(builder::BuildAggregateCount("postgres", rules).ToSQL());
  return out;
}

// Empty when the server parses sql as one statement; otherwise its complaint.
// Only syntax is judged: the rendered tables and columns need not exist, so
// what fails later in analysis (unknown relation, type mismatch) passes.
inline std::string ParserComplaint(PGconn* conn, const std::string& sql) {
  PGresult* r = PQprepare(conn, "", sql.c_str(), 0, nullptr);
  std::string complaint;
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (state == nullptr || std::string_view(state) == "42601") {
      complaint = std::string(state ? state : "no SQLSTATE") + ": " + PQresultErrorMessage(r);
    }
  }
  PQclear(r);
  return complaint;
}

}  // namespace dbpg::fuzz

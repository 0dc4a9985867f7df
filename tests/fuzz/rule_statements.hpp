#pragma once
// The statements an aggregate body renders to, made the way the service makes
// them, and the check that PostgreSQL's parser accepts a rendered text. Shared
// by the rule builder's fuzz target and the test that replays its corpus.

#include <libpq-fe.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "query_builder/builder/aggregate.hpp"
#include "query_builder/common/req_rule.hpp"
#include "support/pg_env_connect.hpp"
#include "wire/plugin_client/aggregate.hpp"

namespace dbpg::fuzz {

struct RenderedBody {
  // Aggregate and count statement; one that cannot be rendered holds its error.
  std::vector<core::Result<std::string>> statements;
  // Every column's function name and alias, as given.
  std::vector<std::string> functions;
  std::vector<std::string> aliases;
};

// The statements of an aggregate body's rules; none when the body does not decode.
inline std::optional<RenderedBody> RenderAggregateBody(std::string_view body) {
  wire::plugin_client::GetAggregateRequest req;
  if (!wire::types::DecodeInto(body, req)) return std::nullopt;
  const auto rules = query_builder::common::ReqRuleGroupToRuleGroup(wire::types::Items(req.RuleGroup));
  RenderedBody out;
  out.statements.push_back(query_builder::builder::BuildAggregate("postgres", rules).ToSQL());
  out.statements.push_back(query_builder::builder::BuildAggregateCount("postgres", rules).ToSQL());
  for (const auto& rule : rules) {
    for (const auto& col : rule.Column) {
      out.functions.push_back(col.Fun);
      out.aliases.push_back(col.As);
    }
  }
  return out;
}

// Keywords the server's grammar never reads as a function name (reserved and
// column-name keywords, such as DISTINCT or EXISTS), upper case. A column
// function of such a name is applied as given and the server's refusal
// reaches the caller; DISTINCT in first place is even meant to be read as
// SELECT DISTINCT.
inline std::set<std::string> KeywordsNotFunctions(PGconn* conn) {
  std::set<std::string> out;
  PGresult* r = PQexec(conn, "SELECT upper(word) FROM pg_get_keywords() WHERE catcode IN ('R', 'C')");
  for (int i = 0; i < PQntuples(r); ++i) out.insert(PQgetvalue(r, i, 0));
  PQclear(r);
  return out;
}

// True when the rules ask for a statement shape that is rendered as asked and
// left to the server to refuse: a column function named by such a keyword,
// or an alias with a dot, which becomes a dotted name after AS.
inline bool AsksForRefusedShape(const RenderedBody& body, const std::set<std::string>& keywords) {
  for (std::string fun : body.functions) {
    for (char& c : fun) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (keywords.contains(fun)) return true;
  }
  for (const auto& alias : body.aliases) {
    if (alias.find('.') != std::string::npos) return true;
  }
  return false;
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

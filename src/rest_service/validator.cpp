/*
 * Splits a field's rule list at the commas and each rule at its first equals sign, then runs the
 * rules in order until one fails or cannot be applied.
 */
#include "rest_service/validator.hpp"

namespace dbpg::rest_service {

void CheckRules(std::string_view rules, const Subject& s, std::string_view ns, ValidationOutcome& out) {
  while (!rules.empty()) {
    const auto comma = rules.find(',');
    const std::string_view rule = rules.substr(0, comma);
    rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
    const auto eq = rule.find('=');
    const std::string_view tag = rule.substr(0, eq);
    const std::string_view param = eq == std::string_view::npos ? std::string_view() : rule.substr(eq + 1);
    auto ok = CheckRule(tag, param, s);
    if (!ok) {
      // The outcome is shared by all fields of a record, so only the first such error is kept.
      if (!out.other) out.other = ok.error();
      return;
    }
    if (!*ok) {
      // Like the usual validators, the first failing rule of a field is reported.
      out.fields.push_back({std::string(ns), std::string(tag), std::string(param)});
      return;
    }
  }
}

}  // namespace dbpg::rest_service

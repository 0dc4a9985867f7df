/*
 * Builds one comparison expression from a column and a filter value. Eq and Neq pick the form from
 * the value: null and booleans go through Is or IsNot, lists through In or NotIn, and the rest
 * become a plain "=" or "!=". Ordering operators pass the value on as a literal, and pattern
 * operators quote their text. Nothing is rendered here, so a value with no SQL form is reported
 * only when the tree is rendered. The methods leave column_ unchanged, so one object can give
 * several conditions on the same column.
 */
#include "query_builder/builder/filter_exp.hpp"

#include <boost/json/value.hpp>

#include "query_builder/builder/value_checks.hpp"

namespace dbpg::query_builder::builder {

namespace {

// Null means "not a boolean", whether v holds JSON of another kind or no JSON at all. The pointer
// leads into v and must not outlive it.
const bool* AsBool(const common::FilterValue& v) {
  const auto* json = std::get_if<boost::json::value>(&v);
  return json != nullptr ? json->if_bool() : nullptr;
}

std::vector<Expr> InItems(const common::FilterValue& v) {
  std::vector<Expr> items;
  // When ListItems gives an empty list, no items are added and InList falls back to FALSE or TRUE.
  // A single value such as 5 becomes a list of one, "IN (5)".
  if (auto list = ListItems(v)) {
    for (auto& e : *list) items.push_back(Literal(std::move(e)));
  } else {
    items.push_back(Literal(v));
  }
  return items;
}

}  // namespace

Expr FilterExp::Op(std::string op, const common::FilterValue& v) const {
  return Compare(column_, std::move(op), Literal(v));
}

Expr FilterExp::Pattern(std::string op, std::string pattern) const {
  return Compare(column_, std::move(op), TextLiteral(std::move(pattern)));
}

Expr FilterExp::IsOp(bool negated, const common::FilterValue& v) const {
  std::string op = negated ? "IS NOT" : "IS";
  // IS needs the bare keyword for a boolean, so true gives "(c IS TRUE)".
  if (const bool* b = AsBool(v)) return Compare(column_, std::move(op), Raw(*b ? "TRUE" : "FALSE"));
  return Op(std::move(op), v);
}

Expr FilterExp::Eq(const common::FilterValue& v) const {
  // Null has to be caught before "=", since "c = NULL" is never true in SQL.
  if (IsNullValue(v) || AsBool(v) != nullptr) return Is(v);
  if (ListItems(v)) return In(v);
  return Op("=", v);
}

Expr FilterExp::Neq(const common::FilterValue& v) const {
  // With true this gives "(c IS NOT TRUE)", which also holds for rows where the column is NULL; "c
  // != TRUE" would drop them.
  if (IsNullValue(v) || AsBool(v) != nullptr) return IsNot(v);
  if (ListItems(v)) return NotIn(v);
  return Op("!=", v);
}

Expr FilterExp::Gt(const common::FilterValue& v) const { return Op(">", v); }
Expr FilterExp::Gte(const common::FilterValue& v) const { return Op(">=", v); }
Expr FilterExp::Lt(const common::FilterValue& v) const { return Op("<", v); }
Expr FilterExp::Lte(const common::FilterValue& v) const { return Op("<=", v); }
Expr FilterExp::In(const common::FilterValue& v) const { return InList(column_, InItems(v), false); }
Expr FilterExp::NotIn(const common::FilterValue& v) const { return InList(column_, InItems(v), true); }
Expr FilterExp::Is(const common::FilterValue& v) const { return IsOp(false, v); }
Expr FilterExp::IsNot(const common::FilterValue& v) const { return IsOp(true, v); }
Expr FilterExp::IsNull() const { return Compare(column_, "IS", Raw("NULL")); }
Expr FilterExp::IsNotNull() const { return Compare(column_, "IS NOT", Raw("NULL")); }
Expr FilterExp::IsTrue() const { return Compare(column_, "IS", Raw("TRUE")); }
Expr FilterExp::IsNotTrue() const { return Compare(column_, "IS NOT", Raw("TRUE")); }
Expr FilterExp::IsFalse() const { return Compare(column_, "IS", Raw("FALSE")); }
Expr FilterExp::IsNotFalse() const { return Compare(column_, "IS NOT", Raw("FALSE")); }
Expr FilterExp::Like(std::string pattern) const { return Pattern("LIKE", std::move(pattern)); }
Expr FilterExp::NotLike(std::string pattern) const { return Pattern("NOT LIKE", std::move(pattern)); }
Expr FilterExp::ILike(std::string pattern) const { return Pattern("ILIKE", std::move(pattern)); }
Expr FilterExp::NotILike(std::string pattern) const { return Pattern("NOT ILIKE", std::move(pattern)); }
Expr FilterExp::RegexpLike(std::string pattern) const { return Pattern("~", std::move(pattern)); }
Expr FilterExp::RegexpILike(std::string pattern) const { return Pattern("~*", std::move(pattern)); }
Expr FilterExp::RegexpNotLike(std::string pattern) const { return Pattern("!~", std::move(pattern)); }
Expr FilterExp::RegexpNotILike(std::string pattern) const { return Pattern("!~*", std::move(pattern)); }

}  // namespace dbpg::query_builder::builder

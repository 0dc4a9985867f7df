#pragma once
// The column side of a filter (a plain name or a cast) and the comparisons
// that can be made on it.

#include <string>

#include "query_builder/builder/expr.hpp"
#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

class FilterExp {
 public:
  explicit FilterExp(Expr column) : column_(std::move(column)) {}

  [[nodiscard]] FilterExp Clone() const { return *this; }
  // null: IS NULL; boolean: IS TRUE/FALSE; list: IN; otherwise "=".
  [[nodiscard]] Expr Eq(const common::FilterValue& v) const;
  [[nodiscard]] Expr Expression() const { return column_; }
  [[nodiscard]] Expr Gt(const common::FilterValue& v) const;
  [[nodiscard]] Expr Gte(const common::FilterValue& v) const;
  [[nodiscard]] Expr ILike(std::string pattern) const;
  // A list gives its elements, any other value a list of one.
  [[nodiscard]] Expr In(const common::FilterValue& v) const;
  [[nodiscard]] Expr Is(const common::FilterValue& v) const;
  [[nodiscard]] Expr IsFalse() const;
  [[nodiscard]] Expr IsNot(const common::FilterValue& v) const;
  [[nodiscard]] Expr IsNotFalse() const;
  [[nodiscard]] Expr IsNotNull() const;
  [[nodiscard]] Expr IsNotTrue() const;
  [[nodiscard]] Expr IsNull() const;
  [[nodiscard]] Expr IsTrue() const;
  [[nodiscard]] Expr Like(std::string pattern) const;
  [[nodiscard]] Expr Lt(const common::FilterValue& v) const;
  [[nodiscard]] Expr Lte(const common::FilterValue& v) const;
  // null: IS NOT NULL; boolean: IS NOT TRUE/FALSE; list: NOT IN; otherwise "!=".
  [[nodiscard]] Expr Neq(const common::FilterValue& v) const;
  [[nodiscard]] Expr NotILike(std::string pattern) const;
  [[nodiscard]] Expr NotIn(const common::FilterValue& v) const;
  [[nodiscard]] Expr NotLike(std::string pattern) const;
  [[nodiscard]] Expr RegexpILike(std::string pattern) const;
  [[nodiscard]] Expr RegexpLike(std::string pattern) const;
  [[nodiscard]] Expr RegexpNotILike(std::string pattern) const;
  [[nodiscard]] Expr RegexpNotLike(std::string pattern) const;

 private:
  [[nodiscard]] Expr Op(std::string op, const common::FilterValue& v) const;
  [[nodiscard]] Expr Pattern(std::string op, std::string pattern) const;
  [[nodiscard]] Expr IsOp(bool negated, const common::FilterValue& v) const;

  Expr column_;
};

}  // namespace dbpg::query_builder::builder

#pragma once
// SQL expression trees. Building never fails; rendering reports what cannot
// be written safely (an empty name, an object value, a bad function name).
// Trees are immutable and share their nodes, so copies are cheap.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "query_builder/builder/identifier.hpp"
#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

class Expr {
 public:
  struct Node {
    virtual ~Node() = default;
    virtual core::Result<void> RenderTo(std::string& out) const = 0;
    // True for an AND/OR group without members, which renders as nothing.
    [[nodiscard]] virtual bool Empty() const { return false; }
  };

  Expr() = default;  // no expression ("no condition")
  explicit Expr(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  // False for "no expression". An empty group is an expression.
  explicit operator bool() const { return node_ != nullptr; }
  // True for "no expression" and for a group without members.
  [[nodiscard]] bool Empty() const { return !node_ || node_->Empty(); }

  core::Result<void> RenderTo(std::string& out) const;
  [[nodiscard]] core::Result<std::string> Render() const;

 private:
  std::shared_ptr<const Node> node_;
};

// SQL text written as it is; only for text fixed by this code or its options.
Expr Raw(std::string sql);
Expr Name(Identifier id);
Expr DottedName(std::string_view text);
Expr Literal(common::FilterValue v);
Expr TextLiteral(std::string text);

// "(left op right)".
Expr Compare(Expr left, std::string op, Expr right);
// "(left IN (a, b))" / "(left NOT IN (a, b))". With no items, FALSE / TRUE:
// what SQL defines for an empty list, which it cannot spell.
Expr InList(Expr left, std::vector<Expr> items, bool negated);

// Groups drop members that are empty; one member renders alone, several as
// "(a AND b)".
Expr And(std::vector<Expr> members);
Expr Or(std::vector<Expr> members);

// "name(arg)"; the name must be a plain SQL name or rendering fails.
Expr Func(std::string name, Expr arg);
// Each "?" of the pattern replaced by the next argument.
Expr Template(std::string pattern, std::vector<Expr> args);
Expr Cast(Expr e, std::string type);
Expr Alias(Expr e, Identifier alias);
Expr Ordered(Expr e, bool ascending);

// A letter or "_", then letters, digits or "_" (ASCII only).
bool IsPlainSqlName(std::string_view name);

// Writes items separated by sep.
core::Result<void> RenderList(const std::vector<Expr>& items, std::string_view sep, std::string& out);

}  // namespace dbpg::query_builder::builder

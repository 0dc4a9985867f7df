/*
 * Holds the SQL expression tree and writes it out as text. The factory functions wrap each kind of
 * node in an Expr; rendering then walks the tree depth first and appends to one shared string. The
 * first node that fails stops the walk, and its error is passed up unchanged. Text already
 * appended stays in the string, so callers must discard it after a failure.
 */
#include "query_builder/builder/expr.hpp"

#include "query_builder/builder/literal.hpp"

namespace dbpg::query_builder::builder {

namespace {

// The text goes out with no quoting or check, so it must be finished SQL from the code and not a
// value.
struct RawNode : Expr::Node {
  std::string sql;
  explicit RawNode(std::string s) : sql(std::move(s)) {}
  core::Result<void> RenderTo(std::string& out) const override {
    out += sql;
    return {};
  }
};

struct NameNode : Expr::Node {
  Identifier id;
  explicit NameNode(Identifier i) : id(std::move(i)) {}
  core::Result<void> RenderTo(std::string& out) const override { return RenderIdentifier(id, out); }
};

struct LiteralNode : Expr::Node {
  common::FilterValue value;
  explicit LiteralNode(common::FilterValue v) : value(std::move(v)) {}
  core::Result<void> RenderTo(std::string& out) const override { return RenderLiteral(value, out); }
};

struct TextLiteralNode : Expr::Node {
  std::string text;
  explicit TextLiteralNode(std::string t) : text(std::move(t)) {}
  core::Result<void> RenderTo(std::string& out) const override { return RenderTextLiteral(text, out); }
};

// The operator is written as given. The outer parentheses keep the comparison whole inside a
// larger expression, whatever the precedence around it.
struct CompareNode : Expr::Node {
  Expr left;
  std::string op;
  Expr right;
  CompareNode(Expr l, std::string o, Expr r) : left(std::move(l)), op(std::move(o)), right(std::move(r)) {}
  core::Result<void> RenderTo(std::string& out) const override {
    out += '(';
    if (auto r = left.RenderTo(out); !r) return r;
    out += ' ' + op + ' ';
    if (auto r = right.RenderTo(out); !r) return r;
    out += ')';
    return {};
  }
};

struct InNode : Expr::Node {
  Expr left;
  std::vector<Expr> items;
  bool negated;
  InNode(Expr l, std::vector<Expr> i, bool n) : left(std::move(l)), items(std::move(i)), negated(n) {}
  core::Result<void> RenderTo(std::string& out) const override {
    // "IN ()" is not valid SQL, so an empty list becomes its logical result: nothing is in it,
    // hence FALSE, or TRUE when negated. The left side is not rendered in this case.
    if (items.empty()) {
      out += negated ? "TRUE" : "FALSE";
      return {};
    }
    out += '(';
    if (auto r = left.RenderTo(out); !r) return r;
    out += negated ? " NOT IN (" : " IN (";
    if (auto r = RenderList(items, ", ", out); !r) return r;
    // Closes both the list and the parenthesis opened before the left side.
    out += "))";
    return {};
  }
};

struct GroupNode : Expr::Node {
  std::vector<Expr> members;
  // Only a view, so the text must outlive the node; And and Or pass string literals, which do.
  std::string_view sep;
  GroupNode(std::vector<Expr> m, std::string_view s) : members(std::move(m)), sep(s) {}
  [[nodiscard]] bool Empty() const override { return members.empty(); }
  core::Result<void> RenderTo(std::string& out) const override {
    // Statements leave empty groups out; writing one alone would break the SQL.
    if (members.empty()) return core::Fail("empty condition group");
    // A single member needs no separator and is written without extra parentheses. With two, And
    // gives "(a AND b)", so it can stand inside an Or.
    if (members.size() == 1) return members.front().RenderTo(out);
    out += '(';
    if (auto r = RenderList(members, sep, out); !r) return r;
    out += ')';
    return {};
  }
};

struct FuncNode : Expr::Node {
  std::string name;
  Expr arg;
  FuncNode(std::string n, Expr a) : name(std::move(n)), arg(std::move(a)) {}
  core::Result<void> RenderTo(std::string& out) const override {
    // The name is written unquoted, so anything but a plain name is refused before it reaches the
    // output.
    if (!IsPlainSqlName(name)) return core::Fail("function name \"" + name + "\" is not a plain SQL name");
    out += name + '(';
    if (auto r = arg.RenderTo(out); !r) return r;
    out += ')';
    return {};
  }
};

// Fills each "?" of the pattern with the next argument: "f(?, ?)" with a and b gives "f(a, b)".
// The scan knows no SQL quoting, so a "?" inside quotes is replaced too.
struct TemplateNode : Expr::Node {
  std::string pattern;
  std::vector<Expr> args;
  TemplateNode(std::string p, std::vector<Expr> a) : pattern(std::move(p)), args(std::move(a)) {}
  core::Result<void> RenderTo(std::string& out) const override {
    std::size_t next = 0;
    for (char ch : pattern) {
      // Once the arguments are used up, a further "?" is copied as it is; surplus arguments are
      // not written.
      if (ch != '?' || next >= args.size()) {
        out += ch;
        continue;
      }
      if (auto r = args[next++].RenderTo(out); !r) return r;
    }
    return {};
  }
};

struct CastNode : Expr::Node {
  Expr expr;
  std::string type;
  CastNode(Expr e, std::string t) : expr(std::move(e)), type(std::move(t)) {}
  core::Result<void> RenderTo(std::string& out) const override {
    out += "CAST(";
    if (auto r = expr.RenderTo(out); !r) return r;
    // The type is written as it is, so it has to come from code.
    out += " AS " + type + ')';
    return {};
  }
};

struct AliasNode : Expr::Node {
  Expr expr;
  Identifier alias;
  AliasNode(Expr e, Identifier a) : expr(std::move(e)), alias(std::move(a)) {}
  core::Result<void> RenderTo(std::string& out) const override {
    if (auto r = expr.RenderTo(out); !r) return r;
    out += " AS ";
    return RenderIdentifier(alias, out);
  }
};

struct OrderedNode : Expr::Node {
  Expr expr;
  bool ascending;
  OrderedNode(Expr e, bool a) : expr(std::move(e)), ascending(a) {}
  core::Result<void> RenderTo(std::string& out) const override {
    if (auto r = expr.RenderTo(out); !r) return r;
    out += ascending ? " ASC" : " DESC";
    return {};
  }
};

// Drops empty conditions when a group is built, so nesting works: an Or without members inside an
// And disappears instead of failing at rendering. If nothing remains, the new group is itself
// empty and can be dropped by the next level.
std::vector<Expr> NonEmpty(std::vector<Expr> members) {
  std::erase_if(members, [](const Expr& e) { return e.Empty(); });
  return members;
}

// Compares ranges directly because std::isalpha depends on the locale.
bool IsAsciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

}  // namespace

core::Result<void> Expr::RenderTo(std::string& out) const {
  // An Expr without a node is reported as an error and not dereferenced.
  if (!node_) return core::Fail("missing SQL expression");
  return node_->RenderTo(out);
}

core::Result<std::string> Expr::Render() const {
  std::string out;
  if (auto r = RenderTo(out); !r) return core::Fail(r.error());
  return out;
}

// Nodes are created const and held by shared pointer, here and in the factories below, so a
// finished node is not changed and can be shared between expressions.
Expr Raw(std::string sql) { return Expr(std::make_shared<const RawNode>(std::move(sql))); }
Expr Name(Identifier id) { return Expr(std::make_shared<const NameNode>(std::move(id))); }
// Splits the text at its dots into name parts first; use Name for a part that contains a dot
// itself.
Expr DottedName(std::string_view text) { return Name(ParseDottedName(text)); }
Expr Literal(common::FilterValue v) { return Expr(std::make_shared<const LiteralNode>(std::move(v))); }
Expr TextLiteral(std::string text) { return Expr(std::make_shared<const TextLiteralNode>(std::move(text))); }

Expr Compare(Expr left, std::string op, Expr right) {
  return Expr(std::make_shared<const CompareNode>(std::move(left), std::move(op), std::move(right)));
}

Expr InList(Expr left, std::vector<Expr> items, bool negated) {
  return Expr(std::make_shared<const InNode>(std::move(left), std::move(items), negated));
}

Expr And(std::vector<Expr> members) {
  return Expr(std::make_shared<const GroupNode>(NonEmpty(std::move(members)), " AND "));
}

Expr Or(std::vector<Expr> members) {
  return Expr(std::make_shared<const GroupNode>(NonEmpty(std::move(members)), " OR "));
}

Expr Func(std::string name, Expr arg) {
  return Expr(std::make_shared<const FuncNode>(std::move(name), std::move(arg)));
}

Expr Template(std::string pattern, std::vector<Expr> args) {
  return Expr(std::make_shared<const TemplateNode>(std::move(pattern), std::move(args)));
}

Expr Cast(Expr e, std::string type) { return Expr(std::make_shared<const CastNode>(std::move(e), std::move(type))); }
Expr Alias(Expr e, Identifier alias) { return Expr(std::make_shared<const AliasNode>(std::move(e), std::move(alias))); }
Expr Ordered(Expr e, bool ascending) { return Expr(std::make_shared<const OrderedNode>(std::move(e), ascending)); }

// Accepts "sum" and "_f1", but not "1f", "a.b" or empty text. The first character is tested
// separately because a digit may only follow.
bool IsPlainSqlName(std::string_view name) {
  if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == '_')) return false;
  for (char ch : name) {
    if (!(IsAsciiLetter(ch) || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  }
  return true;
}

core::Result<void> RenderList(const std::vector<Expr>& items, std::string_view sep, std::string& out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Written before every item but the first, so there is no trailing separator and an empty list
    // writes nothing.
    if (i > 0) out += sep;
    if (auto r = items[i].RenderTo(out); !r) return r;
  }
  return {};
}

}  // namespace dbpg::query_builder::builder

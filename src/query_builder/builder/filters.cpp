/*
 * Turns a forest of rule filters into one condition. makeFiltersDeep walks the siblings in order,
 * recursing into child groups and handing each leaf to makeFilterExpr, which picks a FilterExp
 * method by the filter's Action. A leaf that yields no expression is skipped instead of failing
 * the build. The connective between two siblings is stored on the earlier one, so the order of the
 * filters decides the grouping.
 */
#include "query_builder/builder/filters.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "query_builder/builder/filter_exp.hpp"
#include "query_builder/builder/in_expr.hpp"
#include "query_builder/builder/value_checks.hpp"
#include "query_builder/builder/value_text.hpp"

namespace dbpg::query_builder::builder {

namespace {

using ValueOp = Expr (FilterExp::*)(const common::FilterValue&) const;
using PatternOp = Expr (FilterExp::*)(std::string) const;

// Where the "%" wildcards go: "ab" becomes "%ab%" for Contains, "ab%" for StartsWith and "%ab" for
// EndsWith.
enum class Shape { Contains, StartsWith, EndsWith };

struct PatternAction {
  std::string_view action;
  PatternOp op;
  Shape shape;
};

// Names are matched exactly, case included. A leading N selects the negated operator and a
// trailing _I the one that ignores case; a new pattern action needs only a row here.
constexpr PatternAction kPatternActions[] = {
    {"LIKE", &FilterExp::Like, Shape::Contains},
    {"NLIKE", &FilterExp::NotLike, Shape::Contains},
    {"LIKE_I", &FilterExp::ILike, Shape::Contains},
    {"NLIKE_I", &FilterExp::NotILike, Shape::Contains},
    {"START_LIKE", &FilterExp::Like, Shape::StartsWith},
    {"NSTART_LIKE", &FilterExp::NotLike, Shape::StartsWith},
    {"START_LIKE_I", &FilterExp::ILike, Shape::StartsWith},
    {"NSTART_LIKE_I", &FilterExp::NotILike, Shape::StartsWith},
    {"END_LIKE", &FilterExp::Like, Shape::EndsWith},
    {"NEND_LIKE", &FilterExp::NotLike, Shape::EndsWith},
    {"END_LIKE_I", &FilterExp::ILike, Shape::EndsWith},
    {"NEND_LIKE_I", &FilterExp::NotILike, Shape::EndsWith},
};

struct CompareAction {
  std::string_view action;
  ValueOp op;
};

constexpr CompareAction kCompareActions[] = {
    {"GT", &FilterExp::Gt},
    {"GTE", &FilterExp::Gte},
    {"LT", &FilterExp::Lt},
    {"LTE", &FilterExp::Lte},
};

template <class T, std::size_t N>
const T* Find(const T (&table)[N], std::string_view action) {
  // The result points into a constant table with static lifetime, so callers can keep it. Null
  // means the action belongs to another family, and makeFilterExpr then tries the next one.
  auto it = std::find_if(std::begin(table), std::end(table), [&](const T& e) { return e.action == action; });
  return it == std::end(table) ? nullptr : it;
}

// The value's own "%" and "_" keep their pattern meaning.
std::string PatternText(Shape shape, const common::FilterValue& v) {
  const std::string text = DefaultText(v);
  switch (shape) {
    case Shape::Contains:
      return "%" + text + "%";
    case Shape::StartsWith:
      return text + "%";
    case Shape::EndsWith:
      // The last shape leaves the switch so that the function ends in a return on every path.
      break;
  }
  return "%" + text;
}

// A date-valued column is already cast to DateType; the pattern then matches
// the date's text, CAST(CAST(c AS DATE) AS TEXT), rather than the raw column.
Expr PatternExpr(const FilterExp& c, const PatternAction& p, const common::FilterValue& v, const BuildOptions& o) {
  // LIKE works on text, so the column is cast first; this lets a numeric column be matched too.
  const FilterExp text(Cast(c.Expression(), o.TextType));
  return (text.*p.op)(PatternText(p.shape, v));
}

// RANGE and its kin need exactly two elements; anything else gives no condition.
Expr RangeExpr(const FilterExp& c, bool negated, const common::FilterValue& v) {
  auto items = ListItems(v);
  if (!items || items->size() != 2) return {};
  const auto& lo = (*items)[0];
  const auto& hi = (*items)[1];
  // Both bounds belong to the range, so its negation uses strict comparisons: [10, 20] gives c <
  // 10 or c > 20 here, and c >= 10 and c <= 20 below. A NULL column satisfies neither form.
  if (negated) return Or({c.Lt(lo), c.Gt(hi)});
  return And({c.Gte(lo), c.Lte(hi)});
}

Expr FilterColumn(const common::RuleFilter& f, const BuildOptions& o) {
  Expr plain = DottedName(f.TableName.empty() ? f.Name : f.TableName + "." + f.Name);
  // For a date value the column is cast as well, so that both sides compare as dates.
  return IsValueDate(f.Value) ? Cast(std::move(plain), o.DateType) : plain;
}

bool IsOr(std::string_view logical) {
  // std::tolower is undefined for negative values other than EOF, hence the casts to unsigned
  // char.
  return logical.size() == 2 && std::tolower(static_cast<unsigned char>(logical[0])) == 'o' &&
         std::tolower(static_cast<unsigned char>(logical[1])) == 'r';
}

}  // namespace

Expr makeFilterExpr(const common::RuleFilter& f, const BuildOptions& o) {
  const FilterExp c(FilterColumn(f, o));
  const auto& a = f.Action;
  const auto& v = f.Value;
  if (a == "EQ") return c.Eq(v);
  // "!=" yields NULL for a NULL column and would drop the row, so IS NULL is added to keep it. For
  // a null value that addition would match every row, so IS NOT NULL stands alone.
  if (a == "NEQ") return IsNullValue(v) ? c.IsNotNull() : Or({c.Neq(v), c.IsNull()});
  if (const auto* cmp = Find(kCompareActions, a)) return (c.*cmp->op)(v);
  if (a == "IN") return makeInAction(c, v, o);
  if (a == "NIN") return makeNinExpr(c, v);
  if (const auto* p = Find(kPatternActions, a)) return PatternExpr(c, *p, v, o);
  if (a == "RANGE" || a == "DATE_RANGE") return RangeExpr(c, false, v);
  if (a == "NRANGE" || a == "NDATE_RANGE") return RangeExpr(c, true, v);
  return {};
}

// A child group's condition counts even when it is empty: it still takes
// part in the connectives, and empty groups vanish when rendered.
Expr makeFiltersDeep(const std::vector<common::RuleFilter>& filters, const BuildOptions& o) {
  std::vector<Expr> alternatives;
  std::vector<Expr> current;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const auto& f = filters[i];
    Expr cond;
    if (!f.Child.empty()) {
      cond = makeFiltersDeep(f.Child, o);
    } else if (!f.Action.empty()) {
      cond = makeFilterExpr(f, o);
    }
    if (!cond) continue;
    // The connective comes from the sibling directly before, even if that one gave no condition.
    // For A (or), B (and), C, reaching B closes the group [A]; C then joins B, giving A OR (B AND
    // C).
    if (i > 0 && IsOr(filters[i - 1].Logical)) {
      alternatives.push_back(And(std::move(current)));
      // A moved-from vector has an unspecified content, so it is cleared before the next group is
      // collected.
      current.clear();
    }
    current.push_back(std::move(cond));
  }
  // The last group is still open when the loop ends. With no conditions at all it is an empty AND,
  // and the result is an empty group rather than "no expression".
  alternatives.push_back(And(std::move(current)));
  return Or(std::move(alternatives));
}

}  // namespace dbpg::query_builder::builder

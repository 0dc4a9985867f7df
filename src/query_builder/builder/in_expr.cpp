/*
 * Builds IN and NIN conditions with nulls taken out of the list and expressed as IS NULL or IS NOT
 * NULL, because SQL's IN never matches a NULL. filterNull splits the list, and the two make
 * functions choose the form from what it found.
 */
#include "query_builder/builder/in_expr.hpp"

#include <boost/json/value.hpp>

#include "query_builder/builder/value_checks.hpp"

namespace dbpg::query_builder::builder {

namespace {

// Each element must hold JSON; std::get throws std::bad_variant_access for any other alternative.
common::FilterValue AsArray(const std::vector<common::FilterValue>& items) {
  boost::json::array a;
  for (const auto& e : items) a.push_back(std::get<boost::json::value>(e));
  return boost::json::value(std::move(a));
}

Expr ParsedDatetime(const BuildOptions& options, std::string_view text) {
  return Template(options.ParseDateExpr, {TextLiteral(std::string(text))});
}

}  // namespace

FilteredList filterNull(std::vector<common::FilterValue> items) {
  FilteredList out;
  for (std::size_t i = 0; i < items.size();) {
    if (IsNullValue(items[i])) {
      items[i] = std::move(items.back());
      items.pop_back();
      out.removedNull = true;
      // i stays put, because the element just moved into this slot has not been checked yet.
      continue;
    }
    if (!IsValidValue(items[i])) {
      // items stays empty on this path, so callers must test ok before they read the list.
      out.ok = false;
      return out;
    }
    ++i;
  }
  out.items = std::move(items);
  return out;
}

Expr makeInExpr(const FilterExp& c, const common::FilterValue& v) {
  if (auto list = ListItems(v)) {
    auto f = filterNull(std::move(*list));
    if (!f.ok) return {};
    if (f.removedNull && f.items.empty()) return c.IsNull();
    // [1, null] gives c IN (1) OR c IS NULL.
    if (f.removedNull) return Or({c.In(AsArray(f.items)), c.IsNull()});
    return c.In(AsArray(f.items));  // an empty list matches no row
  }
  if (IsNullValue(v)) return c.IsNull();
  if (IsValidValue(v)) return c.In(v);
  return {};
}

Expr makeNinExpr(const FilterExp& c, const common::FilterValue& v) {
  if (auto list = ListItems(v)) {
    auto f = filterNull(std::move(*list));
    if (!f.ok) return {};
    if (f.removedNull && f.items.empty()) return c.IsNotNull();
    // A null in the list excludes NULL rows, and NOT IN alone does that, as it yields NULL for
    // them. Without one they belong to the result, so [1] gives c NOT IN (1) OR c IS NULL.
    if (f.removedNull) return c.NotIn(AsArray(f.items));
    return Or({c.NotIn(AsArray(f.items)), c.IsNull()});  // an empty list excludes nothing
  }
  if (IsNullValue(v)) return c.IsNotNull();
  if (IsValidValue(v)) return Or({c.NotIn(v), c.IsNull()});
  return {};
}

Expr makeInAction(const FilterExp& c, const common::FilterValue& v, const BuildOptions& options) {
  if (!options.ParseDateExpr.empty()) {
    if (IsValueDatetime(v)) return Compare(c.Expression(), "=", ParsedDatetime(options, *TextOf(v)));
    if (isValueDateTimeArray(v)) {
      std::vector<Expr> items;
      // std::get relies on isValueDateTimeArray accepting only values held as a TextList.
      for (const auto& t : std::get<common::TextList>(v)) items.push_back(ParsedDatetime(options, t));
      return InList(c.Expression(), std::move(items), false);
    }
  }
  return makeInExpr(c, v);
}

}  // namespace dbpg::query_builder::builder

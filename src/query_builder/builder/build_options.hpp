#pragma once
// Options of the aggregate builder, set by option functions over defaults.

#include <functional>
#include <span>
#include <string>

namespace dbpg::query_builder::builder {

// The types and the expression are SQL written as they are: they come from
// code, never from a request.
struct BuildOptions {
  std::string TextType = "TEXT";  // cast before pattern matching
  std::string DateType = "DATE";  // cast when a filter value is a date
  std::string ParseDateExpr;      // one "?" for a date-time text; used by IN when set
};

using BuildOption = std::function<void(BuildOptions&)>;

BuildOption WithTextType(std::string type);
BuildOption WithDateType(std::string type);
BuildOption WithParseDateExpr(std::string expr);

// The defaults, then each option in order.
BuildOptions MakeBuildOptions(std::span<const BuildOption> options);

}  // namespace dbpg::query_builder::builder

/*
 * Builds the aggregate builder's options by applying setter functions over the defaults.
 */
#include "query_builder/builder/build_options.hpp"

namespace dbpg::query_builder::builder {

BuildOption WithTextType(std::string type) {
  // Copies the text on each call, so one option can be applied repeatedly.
  return [type = std::move(type)](BuildOptions& o) { o.TextType = type; };
}

BuildOption WithDateType(std::string type) {
  return [type = std::move(type)](BuildOptions& o) { o.DateType = type; };
}

BuildOption WithParseDateExpr(std::string expr) {
  return [expr = std::move(expr)](BuildOptions& o) { o.ParseDateExpr = expr; };
}

BuildOptions MakeBuildOptions(std::span<const BuildOption> options) {
  BuildOptions o;
  for (const auto& apply : options) {
    // Calling an empty std::function would throw, so it is skipped. Of two options for one field,
    // the later wins.
    if (apply) apply(o);
  }
  return o;
}

}  // namespace dbpg::query_builder::builder

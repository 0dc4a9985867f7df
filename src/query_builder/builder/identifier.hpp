#pragma once
// SQL names: parts quoted with double quotes and joined by ".".

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace dbpg::query_builder::builder {

struct Identifier {
  std::vector<std::string> parts;  // empty parts are left out when rendered
};

// Splits at "." when that gives 2 (table, column) or 3 (schema, table, column)
// parts; any other text is a single part, dots included.
Identifier ParseDottedName(std::string_view text);

// Fails when no part is non-empty or a part holds a NUL byte.
core::Result<void> RenderIdentifier(const Identifier& id, std::string& out);

}  // namespace dbpg::query_builder::builder

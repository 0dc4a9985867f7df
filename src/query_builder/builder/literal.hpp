#pragma once
// Values written inline as SQL literals.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "query_builder/common/rule.hpp"

namespace dbpg::query_builder::builder {

// 'text' with quotes doubled. A text holding a backslash is written as
// E'...' with backslashes doubled too, so that it reads the same whether or
// not the server has standard_conforming_strings on. Fails on a NUL byte.
core::Result<void> RenderTextLiteral(std::string_view text, std::string& out);

// NULL, TRUE/FALSE, plain decimal numbers, texts, lists as "(a, b)". A JSON
// object and a non-finite number have no literal form and fail.
core::Result<void> RenderLiteral(const common::FilterValue& v, std::string& out);

}  // namespace dbpg::query_builder::builder

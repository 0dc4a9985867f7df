#pragma once
// GET /swagger/*any: the API browser page, its assets and the API description
// at doc.json, all compiled into the binary. Only the embedded names answer;
// a path is never looked up on disk.

#include "core/error.hpp"
#include "http/exchange.hpp"

namespace dbpg::swagger {

// Renders the document once; fails when the embedded template is broken.
core::Result<http::HandlerFunc> NewHandler();

// Content type of an embedded file, by its extension.
std::string_view ContentType(std::string_view name);

}  // namespace dbpg::swagger

#pragma once
// The API description served at /swagger/doc.json.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "swagger/template.hpp"

namespace dbpg::swagger {

// The embedded template filled with values. The result is checked to be JSON.
// An empty host or base path is left out of the document, which tells readers
// to use the host and root that served it (Swagger 2.0 accepts no empty text
// there).
core::Result<std::string> RenderDoc(std::string_view text, const DocValues& values);

// The document of the instance "swagger": the embedded template with every
// placeholder empty.
core::Result<std::string> ReadDoc();

}  // namespace dbpg::swagger

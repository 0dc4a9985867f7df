#pragma once
// Files compiled into the binary at build time (see embed_files.cmake): the
// API browser's assets and the API description template.

#include <span>
#include <string_view>

namespace dbpg::swagger {

struct EmbeddedFile {
  std::string_view name;  // path below /swagger/, without the leading slash
  std::string_view data;
};

// The browser page, its script and style assets.
std::span<const EmbeddedFile> BrowserAssets();

// The API description template ("doc.json").
std::span<const EmbeddedFile> DocTemplates();

}  // namespace dbpg::swagger

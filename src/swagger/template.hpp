#pragma once
// Fills the placeholders of the API description template. The template uses
// "{{" and "}}" as delimiters and knows six values; anything else between the
// delimiters is a mistake in the template and fails the start.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace dbpg::swagger {

struct DocValues {
  std::vector<std::string> Schemes;
  std::string Description;
  std::string Title;
  std::string Version;
  std::string Host;
  std::string BasePath;
};

// Placeholders: "marshal .Schemes" (a JSON list), "escape .Description"
// (JSON-escaped text), ".Title", ".Version", ".Host", ".BasePath" (as given),
// with any spaces inside the delimiters.
core::Result<std::string> FillTemplate(std::string_view text, const DocValues& values);

}  // namespace dbpg::swagger

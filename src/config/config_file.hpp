#pragma once
// Reading a settings file. The format is named by the file's extension:
// "json", or "yaml"/"yml".

#include <string>

#include <boost/json/object.hpp>

#include "core/error.hpp"

namespace dbpg::config {

[[nodiscard]] core::Result<boost::json::object> ReadConfigFile(const std::string& path);

// The text after the last "." of the last path element; empty without one.
[[nodiscard]] std::string FileExtension(const std::string& path);

}  // namespace dbpg::config

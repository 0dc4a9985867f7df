/*
 * Turns a settings file into one JSON object, whichever format it is written in. The extension
 * picks the parser before the file is opened, then the whole text is read and handed to Boost.JSON
 * or yaml-cpp. JSON values keep their types, while YAML scalars arrive as strings. Both parsers
 * insist on an object at the top and report failures as results, with yaml-cpp's exceptions caught
 * on the way.
 */
#include "config/config_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>
#include <boost/json/parse.hpp>

namespace json = boost::json;

namespace dbpg::config {

namespace {

// unique_ptr skips its deleter for a null pointer, so fclose is not called after a failed open.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

core::Result<std::string> ReadAll(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return core::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::string text;
  char buf[8192];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  // fread returns 0 both at the end and on an error; without this test a half-read file would be
  // parsed as if complete.
  if (std::ferror(f.get())) return core::Fail(fmt::format("read {}: {}", path, std::strerror(errno)));
  return text;
}

core::Result<json::object> ParseJson(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return core::Fail("While parsing config: " + ec.message());
  if (!v.is_object()) return core::Fail("While parsing config: the document is not an object");
  return std::move(v.get_object());
}

// Scalars stay text; the typed decoding converts them.
json::value FromYaml(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      json::object out;
      // A key that is itself a map or sequence makes as<> throw, which ParseYaml turns into a
      // failed result.
      for (const auto& kv : node) out[kv.first.as<std::string>()] = FromYaml(kv.second);
      return out;
    }
    case YAML::NodeType::Sequence: {
      json::array out;
      for (const auto& item : node) out.push_back(FromYaml(item));
      return out;
    }
    case YAML::NodeType::Scalar:
      return json::string(node.Scalar());
    default:
      return nullptr;
  }
}

core::Result<json::object> ParseYaml(const std::string& text) {
  try {
    json::value v = FromYaml(YAML::Load(text));
    // An empty or comment-only YAML document loads as null and counts as having no settings.
    if (v.is_null()) return json::object{};
    if (!v.is_object()) return core::Fail("While parsing config: the document is not a mapping");
    return std::move(v.get_object());
  } catch (const YAML::Exception& e) {
    return core::Fail(std::string("While parsing config: ") + e.what());
  }
}

}  // namespace

std::string FileExtension(const std::string& path) {
  // Cutting to the last path element first keeps dots in directories out: "/etc/app.d/config" has
  // no extension, not "d/config".
  auto slash = path.rfind('/');
  auto name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

core::Result<json::object> ReadConfigFile(const std::string& path) {
  const std::string ext = FileExtension(path);
  const bool is_json = ext == "json";
  const bool is_yaml = ext == "yaml" || ext == "yml";
  if (!is_json && !is_yaml) return core::Fail(fmt::format("Unsupported Config Type \"{}\"", ext));
  auto text = ReadAll(path);
  if (!text) return core::Fail(text.error());
  return is_json ? ParseJson(*text) : ParseYaml(*text);
}

}  // namespace dbpg::config

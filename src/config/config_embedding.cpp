/*
 * Fills a record from layered sources and prints it back as text. Init merges the file over the
 * record's current values, then decodes setting by setting, where an environment variable wins
 * over the merged map. It also remembers the record and the prefix, which Marshal needs to render
 * the values as env lines, YAML or JSON.
 */
#include "config/config_embedding.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "config/config_file.hpp"
#include "config/convert.hpp"
#include "config/default_log.hpp"
#include "config/json_text.hpp"
#include "config/tree.hpp"
#include "config/yaml_text.hpp"

namespace json = boost::json;

namespace dbpg::config {

namespace {

std::string Upper(std::string s) {
  // The unsigned char parameter matters: toupper is undefined for negative values other than EOF.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string Lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Null and arrays have no plain form here and give the empty text.
std::string PlainText(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string:
      return std::string(v.get_string());
    case json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case json::kind::int64:
      return fmt::format("{}", v.get_int64());
    case json::kind::uint64:
      return fmt::format("{}", v.get_uint64());
    case json::kind::double_:
      return fmt::format("{}", v.get_double());
    default:
      return "";
  }
}

// Joins nested keys with underscores: path APP with {"http": {"port": 80}} gives APP_HTTP_PORT=80.
// An empty object adds no line.
void Flatten(const json::object& map, const std::string& path, std::vector<std::string>& lines) {
  for (const auto& [k, v] : map) {
    std::string name = path + "_" + Upper(std::string(k));
    if (v.is_object()) {
      Flatten(v.get_object(), name, lines);
    } else {
      lines.push_back(fmt::format("{}={}\n", name, PlainText(v)));
    }
  }
}

// Keys of both layers are lowered, so the file may spell them in any case. A file that cannot be
// read is logged, not fatal: the record's own values remain, and the environment still applies.
json::object MergedLayers(Record& value, const std::string& path) {
  json::object merged = LowerKeys(ToMap(value, false));
  if (auto file = ReadConfigFile(path); file) {
    DeepMerge(merged, LowerKeys(*file));
  } else {
    DefaultLog(LogSeverity::kError, "tools ConfigEmbedding Init MergeInConfig failed: " + file.error().What());
  }
  return merged;
}

// The environment variable when set (even to the empty text), else the merged layers.
core::Result<void> Decode(const Setting& s, const json::object& merged, std::string_view env_prefix) {
  if (std::holds_alternative<EmptyObject>(s.target)) return {};
  const std::string env = ConfigEmbedding::EnvName(env_prefix, s.key);
  // A variable that cannot be assigned fails the load; the file's value is not tried instead.
  if (const char* text = std::getenv(env.c_str()); text != nullptr) return Assign(s, json::string(text));
  auto found = Lookup(merged, Lower(s.key));
  if (!found) return core::Fail(found.error());
  // A null pointer means the key is in no layer, and the field keeps what it has.
  return *found == nullptr ? core::Result<void>{} : Assign(s, **found);
}

}  // namespace

// Prefix app and key http.port give APP_HTTP_PORT.
std::string ConfigEmbedding::EnvName(std::string_view env_prefix, std::string_view key) {
  std::string name = fmt::format("{}_{}", env_prefix, key);
  std::ranges::replace(name, '.', '_');
  return Upper(std::move(name));
}

core::Result<void> ConfigEmbedding::Init(const std::string& path, Record* value, std::string env_prefix) {
  // Stored before anything can fail, so Marshal has a record even after a failed Init. The record
  // must outlive this object's use of it.
  value_ = value;
  env_prefix_ = std::move(env_prefix);
  const json::object merged = MergedLayers(*value_, path);
  for (const Setting& s : value_->Settings()) {
    // Stops at the first bad setting; those before it in the table are already assigned.
    if (auto r = Decode(s, merged, env_prefix_); !r) {
      return core::Fail(r.error().Wrap("tools ConfigEmbedding Init Unmarshal failed"));
    }
  }
  DefaultLog(LogSeverity::kInfo, "Using config file: " + path);
  return {};
}

std::string ConfigEmbedding::Marshal(std::string_view format) const {
  if (value_ == nullptr) return "error while decode config struct";
  const json::object map = ToMap(*value_, true);
  if (format == "env") return marshalEnv(map);
  if (format == "yaml") return BlockYaml(map);
  // Any format other than env and yaml gets JSON.
  return IndentedJson(map);
}

std::string ConfigEmbedding::marshalEnv(const json::object& map) const {
  std::vector<std::string> lines;
  Flatten(map, Upper(env_prefix_), lines);
  // Makes the output order independent of how the map is nested.
  std::ranges::sort(lines);
  std::string out;
  for (const auto& line : lines) out += line;
  return out;
}

}  // namespace dbpg::config

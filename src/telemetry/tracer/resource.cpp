/*
 * Builds the attributes that describe this service by layering sources with Merge, where the later
 * source wins. The environment goes over the tracing defaults, and the service's own name and
 * version go over both. Set keeps attributes sorted by key, which the binary searches in Find and
 * Set depend on, so code that writes the vector directly must keep that order.
 */
#include "telemetry/tracer/resource.hpp"

#include <errno.h>

#include <algorithm>
#include <cstdlib>

#include "config/constants.hpp"
#include "config/module_version.hpp"
#include "telemetry/tracer/header_text.hpp"

namespace dbpg::telemetry::tracer {

namespace {

constexpr std::string_view kDefaultSchemaUrl = "https://opentelemetry.io/schemas/1.21.0";

std::string Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

// Malformed escapes stay as they are.
std::string PercentDecodeLoose(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%2C" becomes ',' (2 << 4 | 12 = 0x2c), while a
    // trailing "%2" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits at commas before decoding, so an encoded "%2C" stays inside its value. Items without '='
// or with an empty key are skipped, and a repeated key takes its last value.
void AddEnvironmentAttributes(Resource& r, std::string_view list) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    // The first '=' ends the key, so "a=b=c" gives key "a" and value "b=c".
    if (const auto eq = item.find('='); eq != std::string_view::npos) {
      std::string key = Trim(item.substr(0, eq));
      // Trimming comes before decoding, which keeps blanks written as "%20"; the key is not
      // decoded.
      if (!key.empty()) r.Set(std::move(key), PercentDecodeLoose(Trim(item.substr(eq + 1))));
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

// The result points into the vector, so a later Set that inserts can invalidate it.
const std::string* Resource::Find(std::string_view key) const {
  auto it = std::lower_bound(attributes.begin(), attributes.end(), key,
                             [](const auto& a, std::string_view k) { return a.first < k; });
  return it != attributes.end() && it->first == key ? &it->second : nullptr;
}

void Resource::Set(std::string key, std::string value) {
  auto it = std::lower_bound(attributes.begin(), attributes.end(), key,
                             [](const auto& a, const std::string& k) { return a.first < k; });
  if (it != attributes.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    attributes.emplace(it, std::move(key), std::move(value));
  }
}

Resource Merge(const Resource& base, const Resource& updating, bool* schema_conflict) {
  Resource out = base;
  for (const auto& [k, v] : updating.attributes) out.Set(k, v);
  // An empty schema_url counts as unspecified and causes no conflict; the schema of the other side
  // is then used.
  const bool conflict =
      !base.schema_url.empty() && !updating.schema_url.empty() && base.schema_url != updating.schema_url;
  if (schema_conflict != nullptr) *schema_conflict = conflict;
  if (conflict) {
    out.schema_url.clear();
  } else if (out.schema_url.empty()) {
    out.schema_url = updating.schema_url;
  }
  return out;
}

Resource EnvironmentResource() {
  Resource r;
  if (const char* attrs = std::getenv("OTEL_RESOURCE_ATTRIBUTES")) AddEnvironmentAttributes(r, attrs);
  // Runs second, so a non-empty name replaces a service.name from the list.
  if (const char* name = std::getenv("OTEL_SERVICE_NAME"); name != nullptr && *name != '\0')
    r.Set("service.name", name);
  return r;
}

Resource DefaultResource() {
  Resource sdk;
  sdk.schema_url = std::string(kDefaultSchemaUrl);
  sdk.Set("service.name", std::string("unknown_service:") + program_invocation_short_name);
  sdk.Set("telemetry.sdk.language", "cpp");
  sdk.Set("telemetry.sdk.name", "dbpg-tracer");
  sdk.Set("telemetry.sdk.version", "1.0.0");
  return Merge(sdk, EnvironmentResource());
}

Resource newResource() {
  Resource service;
  service.schema_url = std::string(kServiceSchemaUrl);
  service.Set("service.name", std::string(config::kServiceName));
  service.Set("service.version", config::ReportedModuleVersion());
  // The two schemas differ, so the result carries none; that is expected.
  return Merge(DefaultResource(), service);
}

}  // namespace dbpg::telemetry::tracer

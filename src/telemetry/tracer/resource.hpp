#pragma once
// The entity that produces the telemetry: the service resource and its merge
// with the defaults and the standard environment variables.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dbpg::telemetry::tracer {

// Schema of the semantic conventions the service resource is written against.
inline constexpr std::string_view kServiceSchemaUrl = "https://opentelemetry.io/schemas/1.17.0";

struct Resource {
  std::vector<std::pair<std::string, std::string>> attributes;  // sorted by key, keys unique
  std::string schema_url;

  [[nodiscard]] const std::string* Find(std::string_view key) const;
  void Set(std::string key, std::string value);
};

// base with updating's attributes winning. Resources of two different schemas
// merge into one without schema; *schema_conflict tells when that happened.
Resource Merge(const Resource& base, const Resource& updating, bool* schema_conflict = nullptr);

// OTEL_RESOURCE_ATTRIBUTES ("k=v,k2=v2", values percent-decoded) and OTEL_SERVICE_NAME.
Resource EnvironmentResource();
// The tracing layer's own attributes, a placeholder service name, then the environment.
Resource DefaultResource();

// The default resource with "service.name" and "service.version" of this module over it.
Resource newResource();

}  // namespace dbpg::telemetry::tracer

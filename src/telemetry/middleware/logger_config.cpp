/*
 * Builds the default log text from a request record and joins recorded errors into one string.
 * DefaultLogText prints the fields in braces, separated by spaces.
 */
#include "telemetry/middleware/logger_config.hpp"

#include <string_view>
#include <typeinfo>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace dbpg::telemetry::middleware {

std::string DefaultLogText(const LogParams& p) {
  std::string request = p.Request
                            ? fmt::format("&{{{} {} {}}}", p.Request->method, p.Request->target, p.Request->protocol)
                            : std::string("<nil>");
  std::string keys = "map[";
  if (p.Keys != nullptr) {
    bool first = true;
    // Only each key's name and type are printed, not its value, as in "map[a:T b:U]"; the type
    // text depends on the compiler.
    p.Keys->ForEach([&](std::string_view name, const std::type_info& type) {
      keys += (first ? "" : " ") + std::string(name) + ":" + type.name();
      first = false;
    });
  }
  keys += "]";
  return fmt::format("{{{} {:%Y-%m-%d %H:%M:%S} {} {} {} {} {} {} {} {} {}}}", request, p.TimeStamp, p.StatusCode,
                     p.Latency, p.ClientIP, p.Method, p.Path, p.ErrorMessage, p.BodySize, keys, p.ResponseBody);
}

std::string ErrorMessages(const std::vector<core::Error>& errors) {
  std::string out;
  // Numbering starts at 1 and is padded to two digits; the hundredth error still prints in full as
  // #100.
  for (std::size_t i = 0; i < errors.size(); ++i) out += fmt::format("Error #{:02}: {}\n", i + 1, errors[i].What());
  return out;
}

}  // namespace dbpg::telemetry::middleware

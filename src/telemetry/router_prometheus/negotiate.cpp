/*
 * Chooses the response format for a scrape from its Accept header. ParseAccept splits the header
 * into media ranges and orders them by preference; Negotiate takes the first one it can serve and
 * falls back to the text format, so an empty or unknown header still gets an answer.
 */
#include "telemetry/router_prometheus/negotiate.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace dbpg::telemetry::router_prometheus {

namespace {

struct MediaRange {
  std::string type;  // lower case, "type/subtype"
  std::string version;
  // A range without a q parameter has full preference.
  double q = 1;
};

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

std::string LowerToken(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

MediaRange ParseRange(std::string_view item) {
  MediaRange r;
  auto semi = item.find(';');
  // Without a semicolon, find gives npos and substr takes the whole item.
  r.type = LowerToken(Trim(item.substr(0, semi)));
  while (semi != std::string_view::npos) {
    item.remove_prefix(semi + 1);
    // Advanced before the parameter is examined, so the continue below moves on to the next one
    // instead of looping on the same text.
    semi = item.find(';');
    const std::string_view param = item.substr(0, semi);
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = LowerToken(Trim(param.substr(0, eq)));
    std::string_view value = Trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (key == "q") {
      // On unreadable text such as "q=abc" from_chars leaves q as it was, which is 1 unless an
      // earlier q set it.
      std::from_chars(value.data(), value.data() + value.size(), r.q);
    } else if (key == "version") {
      r.version = std::string(value);
    }
  }
  return r;
}

std::vector<MediaRange> ParseAccept(std::string_view accept) {
  std::vector<MediaRange> out;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    // Empty items, as in "a/b,,c/d", are skipped.
    if (auto item = Trim(accept.substr(0, comma)); !item.empty()) out.push_back(ParseRange(item));
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  // Stable, so ranges of equal q keep the header's order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.q > b.q; });
  return out;
}

}  // namespace

Negotiated Negotiate(std::string_view accept) {
  for (const auto& r : ParseAccept(accept)) {
    // q=0 marks a type the client refuses.
    if (r.q <= 0) continue;
    if (r.type == "application/openmetrics-text") {
      if (r.version.empty() || r.version == "1.0.0") return {ExpositionFormat::OpenMetrics, kOpenMetricsContentType};
      if (r.version == "0.0.1") return {ExpositionFormat::OpenMetrics, kOpenMetrics001ContentType};
      // An unsupported version does not end the search; a less preferred range may still match.
      continue;
    }
    // Text or a wildcard reached first settles on text. In "text/plain;q=0.5,
    // application/openmetrics-text" the second range has q=1, sorts first and wins; with the
    // weights swapped, text does.
    if (r.type == "text/plain" || r.type == "text/*" || r.type == "*/*") break;
  }
  return {ExpositionFormat::Text, kTextContentType};
}

}  // namespace dbpg::telemetry::router_prometheus

/*
 * Replaces placeholders in a template in one pass from left to right. FillTemplate finds each
 * delimited action, Trim strips its outer spaces and Value turns it into text; an unknown or
 * unclosed placeholder fails the whole call.
 */
#include "swagger/template.hpp"

#include <fmt/format.h>

#include "wire/types/json_writer.hpp"

namespace dbpg::swagger {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out;
  wire::types::JsonWriter w(out);
  w.BeginArray();
  for (const auto& item : items) {
    w.Element();
    w.String(item);
  }
  w.EndArray();
  return out;
}

// The text inside a JSON string, without its quotes.
std::string JsonEscaped(std::string_view text) {
  std::string out;
  wire::types::JsonWriter(out).String(text);
  // The writer puts quotes around the text, and the template already has its own, so the first and
  // last characters go: a"b is written as "a\"b" and returned as a\"b.
  return out.substr(1, out.size() - 2);
}

core::Result<std::string> Value(std::string_view action, const DocValues& v) {
  // Matched literally, with exactly one space between the two words. No schemes give an empty JSON
  // list.
  if (action == "marshal .Schemes") return JsonList(v.Schemes);
  if (action == "escape .Description") return JsonEscaped(v.Description);
  if (action == ".Title") return v.Title;
  if (action == ".Version") return v.Version;
  if (action == ".Host") return v.Host;
  if (action == ".BasePath") return v.BasePath;
  return core::Fail(core::Error::New(fmt::format("unknown placeholder {{{{{}}}}}", action)));
}

}  // namespace

core::Result<std::string> FillTemplate(std::string_view text, const DocValues& values) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const auto open = text.find("{{");
    if (open == std::string_view::npos) break;
    const auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return core::Fail(core::Error::New("unclosed placeholder"));
    // For "a{{.Host}}b", open is 1 and close is 8, so the action is the 5 characters from index 3.
    // "a" and the host go to out, and 10 characters are dropped, leaving "b". Inserted values are
    // not scanned again.
    auto value = Value(Trim(text.substr(open + 2, close - open - 2)), values);
    if (!value) return core::Fail(value.error());
    out.append(text.substr(0, open)).append(*value);
    text.remove_prefix(close + 2);
  }
  out.append(text);
  return out;
}

}  // namespace dbpg::swagger

/*
 * Turns the embedded API description template into finished JSON text. ReadDoc picks the template
 * out of the compiled-in files and hands it to RenderDoc, which fills the placeholders, parses the
 * result and serializes it again. A failure at any step comes back as an error result, not as
 * partial text.
 */
#include "swagger/doc.hpp"

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "swagger/embedded_file.hpp"

namespace dbpg::swagger {

namespace {

constexpr std::string_view kDocName = "doc.json";

void EraseIfEmptyText(boost::json::object& doc, std::string_view key) {
  auto it = doc.find(key);
  // Only a present, empty string is removed; a missing key or a value of another type leaves the
  // object as it is.
  if (it != doc.end() && it->value().is_string() && it->value().get_string().empty()) doc.erase(it);
}

}  // namespace

core::Result<std::string> RenderDoc(std::string_view text, const DocValues& values) {
  auto filled = FillTemplate(text, values);
  if (!filled) return core::Fail(filled.error().Wrap("swagger RenderDoc FillTemplate failed"));
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(*filled, ec);
  if (ec) return core::Fail(core::Error::New(ec.message()).Wrap("swagger RenderDoc Parse failed"));
  if (!doc.is_object()) return core::Fail("swagger RenderDoc: the document is not a JSON object");
  EraseIfEmptyText(doc.get_object(), "host");
  EraseIfEmptyText(doc.get_object(), "basePath");
  return boost::json::serialize(doc);
}

core::Result<std::string> ReadDoc() {
  const auto docs = DocTemplates();
  const auto it = std::ranges::find(docs, kDocName, &EmbeddedFile::name);
  if (it == docs.end()) return core::Fail("swagger ReadDoc: no embedded doc.json");
  return RenderDoc(it->data, DocValues{});
}

}  // namespace dbpg::swagger

/*
 * Decodes one row per call from the unread rest of an export body; the end of the body and a
 * decode failure both reach the consumer as no row, and Finish tells them apart.
 */
#include "api/export_api/body_rows.hpp"

#include "wire/types/json_reader.hpp"

namespace dbpg::api::export_api {

boost::asio::awaitable<std::optional<plugin_use_case::ExportRow>> BodyRowReader::Receive(const core::Context& ctx) {
  if (ctx.Done()) co_return std::nullopt;
  co_return Next();
}

std::optional<plugin_use_case::ExportRow> BodyRowReader::Next() {
  if (finished_ || error_) return std::nullopt;
  // The stored error also stops later calls, so decoding does not resume behind a broken row.
  auto fail = [&](core::Error e) {
    error_ = e.Wrap("plugin_api - getRowsChan Decode failed");
    return std::nullopt;
  };
  auto value = wire::types::ParseNextJson(rest_);
  if (!value) return fail(value.error());
  if (!*value) {
    finished_ = true;
    return std::nullopt;
  }
  if (!(*value)->is_array())
    return fail(core::Error::New("row is a JSON " + std::string(wire::types::KindName(**value)) + ", not a list"));
  plugin_use_case::ExportRow row;
  wire::types::ReadState st;
  for (const auto& item : (*value)->get_array()) {
    boost::json::value v;
    wire::types::ReadAny(item, v, st);
    row.push_back(std::move(v));
  }
  return row;
}

core::Result<void> BodyRowReader::Finish() {
  // From here on a consumer that still holds the reader gets no more rows.
  finished_ = true;
  if (error_) return core::Fail(error_);
  return {};
}

}  // namespace dbpg::api::export_api

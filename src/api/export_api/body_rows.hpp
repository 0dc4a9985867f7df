#pragma once
// Reading an export body: a JSON list of columns, then one JSON list of values
// per row. The request body is already in memory; rows are decoded one at a
// time as the use case asks for them.

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/error.hpp"
#include "plugin_use_case/exporter_interface.hpp"

namespace dbpg::api::export_api {

// The row reader: hands out rows until the body ends, a row cannot be decoded,
// or Finish() is called. Keeps a view of the body, which outlives the request's use.
class BodyRowReader : public plugin_use_case::RowReceiver {
 public:
  explicit BodyRowReader(std::string_view rest) : rest_(rest) {}

  boost::asio::awaitable<std::optional<plugin_use_case::ExportRow>> Receive(const core::Context& ctx) override;

  // Stops the reader; its result: none, or the decode error.
  core::Result<void> Finish();

 private:
  std::optional<plugin_use_case::ExportRow> Next();

  std::string_view rest_;
  core::Error error_;
  bool finished_ = false;
};

}  // namespace dbpg::api::export_api

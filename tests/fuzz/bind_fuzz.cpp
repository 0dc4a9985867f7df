// Request binding and the JSON reader: the first byte picks a request record,
// the rest is its body. A body either binds, and then survives a write and a
// read unchanged, or it is refused with an error response that is itself JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "fault.hpp"
#include "http/exchange.hpp"
#include "rest_service/service.hpp"
#include "wire/plugin_client/aggregate.hpp"
#include "wire/plugin_client/connect_request.hpp"
#include "wire/plugin_client/dataset.hpp"
#include "wire/plugin_client/get_columns.hpp"
#include "wire/plugin_client/get_rows.hpp"
#include "wire/plugin_client/load_data.hpp"
#include "wire/plugin_client/table_list.hpp"

namespace {

using namespace dbpg;

using fuzz::Fault;

template <class T>
void BindOne(std::string_view body) {
  static const auto service = rest_service::NewRestService();
  http::Exchange ex(http::Request{.method = "POST", .body = std::string(body)}, core::Context::Background(), nullptr);
  T record{};
  auto bound = service->Bind(ex, record);
  if (!bound) {
    if (bound.error().What().empty()) Fault("refused without a message", body);
    service->ResponseError(ex, bound.error());
    if (ex.Status() < 400 || ex.Status() > 599) Fault("refusal answered " + std::to_string(ex.Status()), body);
    boost::system::error_code ec;
    (void)boost::json::parse(ex.Body(), ec);
    if (ec) Fault("error body is not JSON: " + ex.Body(), body);
    return;
  }
  auto text = wire::types::Encode(record);
  if (!text) return;  // a value the writer refuses (non-finite) is reported, not written
  auto again = wire::types::Decode<T>(*text);
  if (!again) Fault("written record does not read back: " + again.error().What(), *text);
  if (!(*again == record)) Fault("record changed on a write and a read", *text);
  auto text2 = wire::types::Encode(*again);
  if (!text2 || *text2 != *text) Fault("second write differs", *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0:
      BindOne<wire::plugin_client::ConnectRequest>(body);
      break;
    case 1:
      BindOne<wire::plugin_client::GetDSNRequest>(body);
      break;
    case 2:
      BindOne<wire::plugin_client::GetColumnsRequest>(body);
      break;
    case 3:
      BindOne<wire::plugin_client::LoadDataRequest>(body);
      break;
    case 4:
      BindOne<wire::plugin_client::GetRowsRequest>(body);
      break;
    case 5:
      BindOne<wire::plugin_client::TableListRequest>(body);
      break;
    case 6:
      BindOne<wire::plugin_client::GetAggregateRequest>(body);
      break;
    case 7:
      BindOne<wire::plugin_client::CountAggregateRequest>(body);
      break;
    case 8:
      BindOne<wire::plugin_client::DatasetListRequest>(body);
      break;
    default:
      BindOne<wire::plugin_client::DatasetTableRequest>(body);
      break;
  }
  return 0;
}

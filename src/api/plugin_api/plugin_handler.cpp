/*
 * Connects HTTP routes to the data-source use case, one coroutine per operation. Operations whose
 * call takes a body and is awaited for a value go through Serve, which resolves the interface,
 * binds the body, awaits the call and renders its value. The remaining ones spell their steps out,
 * because their call is synchronous, takes no body or yields no value. Once a step fails the
 * coroutine returns at once, so the success answer is written only after everything before it has
 * succeeded.
 */
#include "api/plugin_api/plugin_handler.hpp"

#include "plugin_use_case/api_interface_list.hpp"
#include "plugin_use_case/api_interface_table.hpp"
#include "plugin_use_case/database_interface.hpp"
#include "plugin_use_case/tabular_source_interface.hpp"
#include "rest_service/response_error.hpp"

namespace dbpg::api::plugin_api {

std::shared_ptr<Handler> NewHandler(std::shared_ptr<rest_service::Service> rest_service,
                                    std::shared_ptr<plugin_use_case::Interface> plugin_use_case) {
  return std::make_shared<Handler>(std::move(rest_service), std::move(plugin_use_case));
}

http::HandlerFunc Func(std::shared_ptr<Handler> h, Operation op) { return api::BindOperation(std::move(h), op); }

// Cap, Req and Resp are all deduced from the member pointer, so a caller names just the operation
// and the body type follows from its signature. Only awaitable operations taking a context and a
// request and returning a core::Result fit; others need their own handler.
template <class Cap, class Req, class Resp>
boost::asio::awaitable<void> Handler::Serve(http::Exchange& ex,
                                            boost::asio::awaitable<core::Result<Resp>> (Cap::*op)(const core::Context&,
                                                                                                  const Req&)) {
  auto* cap = Capability<Cap>(ex);
  // With no capability the request ends before its body is read, and nothing further is written
  // here.
  if (cap == nullptr) co_return;
  Req req{};
  if (auto bound = co_await rest_service_->BindBody(ex, req); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  // The operation takes its request by reference; req lives in this coroutine's frame, so it stays
  // valid while the call is suspended.
  auto resp = co_await (cap->*op)(ex.Ctx(), req);
  if (!resp) {
    rest_service_->ResponseError(ex, resp.error());
    co_return;
  }
  rest_service::RenderJSON(ex, 200, *resp);
}

boost::asio::awaitable<void> Handler::Info(http::Exchange& ex) {
  rest_service::RenderJSON(ex, 200, plugin_use_case_->Info(ex.Ctx()));
  // Nothing above suspends, so this statement is what makes the function a coroutine and gives the
  // caller an awaitable.
  co_return;
}

boost::asio::awaitable<void> Handler::GetColumns(http::Exchange& ex) {
  co_await Serve(ex, &plugin_use_case::Interface::GetColumns);
}

// Called straight on the use case, without a capability lookup. The result carries no value to
// render, which is why Serve does not fit.
boost::asio::awaitable<void> Handler::CheckConnection(http::Exchange& ex) {
  wire::plugin_client::ConnectRequest req;
  if (auto bound = co_await rest_service_->BindBody(ex, req); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  if (auto r = co_await plugin_use_case_->CheckConnection(ex.Ctx(), req); !r) {
    rest_service_->ResponseError(ex, r.error());
    co_return;
  }
  ex.SetStatus(200);  // no body, no content type
}

boost::asio::awaitable<void> Handler::GetRows(http::Exchange& ex) {
  co_await Serve(ex, &plugin_use_case::TabularSourceInterface::GetRows);
}

boost::asio::awaitable<void> Handler::DatasetList(http::Exchange& ex) {
  co_await Serve(ex, &plugin_use_case::ApiInterfaceList::DatasetList);
}

boost::asio::awaitable<void> Handler::DatasetTable(http::Exchange& ex) {
  co_await Serve(ex, &plugin_use_case::ApiInterfaceTable::DatasetTable);
}

boost::asio::awaitable<void> Handler::Aggregate(http::Exchange& ex) {
  co_await Serve(ex, &plugin_use_case::DatabaseInterface::Aggregate);
}

boost::asio::awaitable<void> Handler::CountAggregate(http::Exchange& ex) {
  co_await Serve(ex, &plugin_use_case::DatabaseInterface::CountAggregate);
}

// GetDsn returns its result directly instead of an awaitable and takes no context, so its pointer
// does not match Serve. The order is the same: capability first, then body, then call.
boost::asio::awaitable<void> Handler::GetDsn(http::Exchange& ex) {
  auto* db = Capability<plugin_use_case::DatabaseInterface>(ex);
  if (db == nullptr) co_return;
  wire::plugin_client::GetDSNRequest req;
  if (auto bound = co_await rest_service_->BindBody(ex, req); !bound) {
    rest_service_->ResponseError(ex, bound.error());
    co_return;
  }
  auto resp = db->GetDsn(req);
  if (!resp) {
    rest_service_->ResponseError(ex, resp.error());
    co_return;
  }
  rest_service::RenderJSON(ex, 200, *resp);
}

boost::asio::awaitable<void> Handler::TableList(http::Exchange& ex) {
  co_await Serve(ex, &plugin_use_case::DatabaseInterface::TableList);
}

// The call takes no request and cannot report an error, so a null capability is the one early
// exit.
boost::asio::awaitable<void> Handler::AggregateFuncsImplemented(http::Exchange& ex) {
  auto* db = Capability<plugin_use_case::DatabaseInterface>(ex);
  if (db == nullptr) co_return;
  rest_service::RenderJSON(ex, 200, db->AggregateFuncsImplemented());
}

}  // namespace dbpg::api::plugin_api

#pragma once
// Module API handlers: each operation checks the capability it needs, binds
// the request body, calls the data-source use case with the request context
// and answers with JSON or with the rest service's error response.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/handler_base.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "http/exchange.hpp"
#include "plugin_use_case/interface.hpp"
#include "rest_service/service.hpp"

namespace dbpg::api::plugin_api {

class Handler : public api::HandlerBase {
 public:
  using HandlerBase::HandlerBase;

  boost::asio::awaitable<void> Info(http::Exchange& ex);
  boost::asio::awaitable<void> GetColumns(http::Exchange& ex);
  boost::asio::awaitable<void> CheckConnection(http::Exchange& ex);
  boost::asio::awaitable<void> GetRows(http::Exchange& ex);
  boost::asio::awaitable<void> DatasetList(http::Exchange& ex);
  boost::asio::awaitable<void> DatasetTable(http::Exchange& ex);
  boost::asio::awaitable<void> Aggregate(http::Exchange& ex);
  boost::asio::awaitable<void> CountAggregate(http::Exchange& ex);
  boost::asio::awaitable<void> GetDsn(http::Exchange& ex);
  boost::asio::awaitable<void> TableList(http::Exchange& ex);
  boost::asio::awaitable<void> AggregateFuncsImplemented(http::Exchange& ex);

  // Load-data route: the middleware binds the body and opens the NDJSON
  // stream, LoadData copies the use case's chunks into it.
  boost::asio::awaitable<void> LoadDataMiddleware(http::Exchange& ex);
  boost::asio::awaitable<void> LoadData(http::Exchange& ex);

 private:
  // The steps shared by the operations with a body and a fallible call.
  template <class Cap, class Req, class Resp>
  boost::asio::awaitable<void> Serve(http::Exchange& ex,
                                     boost::asio::awaitable<core::Result<Resp>> (Cap::*op)(const core::Context&,
                                                                                           const Req&));
};

std::shared_ptr<Handler> NewHandler(std::shared_ptr<rest_service::Service> rest_service,
                                    std::shared_ptr<plugin_use_case::Interface> plugin_use_case);

// An operation of Handler as a route handler; the function keeps h alive.
using Operation = boost::asio::awaitable<void> (Handler::*)(http::Exchange&);
http::HandlerFunc Func(std::shared_ptr<Handler> h, Operation op);

}  // namespace dbpg::api::plugin_api

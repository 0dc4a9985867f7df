#pragma once
// What the module API and export handlers share: the rest service that binds
// requests and answers failures, the data-source use case, and the step that
// turns a handler's operation into a route handler.

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "http/exchange.hpp"
#include "plugin_use_case/interface.hpp"
#include "rest_service/service.hpp"

namespace dbpg::api {

class HandlerBase {
 public:
  HandlerBase(std::shared_ptr<rest_service::Service> rest_service,
              std::shared_ptr<plugin_use_case::Interface> plugin_use_case)
      : rest_service_(std::move(rest_service)), plugin_use_case_(std::move(plugin_use_case)) {}

 protected:
  // The use case's capability Cap; null when it lacks it, after answering
  // 501 with an empty body and the request unread.
  template <class Cap>
  Cap* Capability(http::Exchange& ex) const {
    auto* cap = dynamic_cast<Cap*>(plugin_use_case_.get());
    if (cap == nullptr) ex.AbortWithStatus(501);
    return cap;
  }

  // Reads the request body for a handler that takes it unparsed; false after
  // answering the error (413 past the limit).
  boost::asio::awaitable<bool> ReadBody(http::Exchange& ex) const {
    auto read = co_await ex.ReadBody();
    if (!read) rest_service_->ResponseError(ex, rest_service::Service::BodyReadError(read.error()));
    co_return read.has_value();
  }

  std::shared_ptr<rest_service::Service> rest_service_;
  std::shared_ptr<plugin_use_case::Interface> plugin_use_case_;
};

// An operation of a handler as a route handler; the function keeps h alive.
template <class H>
http::HandlerFunc BindOperation(std::shared_ptr<H> h, boost::asio::awaitable<void> (H::*op)(http::Exchange&)) {
  return [h = std::move(h), op](http::Exchange& ex) { return ((*h).*op)(ex); };
}

}  // namespace dbpg::api

#pragma once
// The rest service: turns requests into wire records (decode, sanitize,
// validate) and every failure into the module's one error response.

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "http/exchange.hpp"
#include "rest_service/validator.hpp"
#include "wire/server_errors/service_error.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::rest_service {

class Service {
 public:
  // Decodes the JSON body of the request into record, then sanitizes and
  // validates it. Errors are wrapped with the step that failed.
  template <class T>
  core::Result<void> Bind(const http::Exchange& ex, T& record) const {
    if (auto r = wire::types::DecodeInto(ex.Req().body, record); !r) {
      return core::Fail(r.error().Wrap("rest_service service Bind ShouldBindWith failed"));
    }
    return SanitizeAndValidate(ex.Ctx(), record, "rest_service service Bind");
  }

  // Reads the request body within the server's limits, then binds it like
  // Bind. A body over the limit is answered 413, one that cannot be read 400.
  template <class T>
  boost::asio::awaitable<core::Result<void>> BindBody(http::Exchange& ex, T& record) const {
    if (auto read = co_await ex.ReadBody(); !read) co_return core::Fail(BodyReadError(read.error()));
    co_return Bind(ex, record);
  }

  // The service error for a body that could not be read.
  static core::Error BodyReadError(const core::Error& err);

  // Fills the fields that name a path parameter from the route's parameters.
  template <class T>
  core::Result<void> BindUri(const http::Exchange& ex, T& record) const {
    if (auto r = BindParams(ex, record); !r) {
      return core::Fail(r.error().Wrap("rest_service service BindUri ShouldBindUri failed"));
    }
    return SanitizeAndValidate(ex.Ctx(), record, "rest_service service BindUri");
  }

  // No record of this module declares transformations, so nothing changes;
  // the step stays so that records which do declare them are served.
  template <class T>
  core::Result<void> Sanitize(const core::Context& /*ctx*/, T& /*record*/) const {
    return {};
  }

  template <class T>
  core::Result<void> Validate(const core::Context& /*ctx*/, const T& record) const {
    ValidationOutcome outcome;
    CollectFieldErrors(record, "", outcome);
    return ToServiceError(outcome);
  }

  // Logs err and answers with the error response; stops the remaining handlers.
  void ResponseError(http::Exchange& ex, const core::Error& err) const;

 private:
  template <class T>
  core::Result<void> SanitizeAndValidate(const core::Context& ctx, T& record, std::string_view op) const {
    if (auto r = Sanitize(ctx, record); !r) return core::Fail(r.error().Wrap(std::string(op) + " Sanitize failed"));
    if (auto r = Validate(ctx, record); !r) return core::Fail(r.error().Wrap(std::string(op) + " Validate failed"));
    return {};
  }

  template <class T>
  static core::Result<void> BindParams(const http::Exchange& ex, T& record);

  // Field errors become a "validation error" with details, any other failure a "bad request".
  static core::Result<void> ToServiceError(const ValidationOutcome& outcome);
};

std::shared_ptr<Service> NewRestService();

// "items[0].name" -> "items.0.name"
std::string NamespaceKey(std::string_view ns);

namespace detail {
core::Result<void> SetParam(std::string_view name, std::string_view value, std::string& out);
core::Result<void> SetParam(std::string_view name, std::string_view value, std::int64_t& out);
}  // namespace detail

template <class T>
core::Result<void> Service::BindParams(const http::Exchange& ex, T& record) {
  core::Result<void> result;
  wire::types::ForEachDesc<T>([&](const auto& d) {
    using D = std::remove_cvref_t<decltype(d)>;
    if (!result) return;
    if constexpr (wire::types::kIsEmbed<D>) {
      result = BindParams(ex, record.*(d.member));
    } else if constexpr (std::is_same_v<typename D::Member, std::string> ||
                         std::is_same_v<typename D::Member, std::int64_t>) {
      if (d.uri.empty()) return;
      if (auto value = ex.Param(d.uri); !value.empty()) result = detail::SetParam(d.uri, value, record.*(d.member));
    }
  });
  return result;
}

}  // namespace dbpg::rest_service

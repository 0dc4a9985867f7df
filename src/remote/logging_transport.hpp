#pragma once
// The logging layer of the outbound client: one info line per exchange, with
// paths that are left out always or when they answer 200.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remote/http_message.hpp"
#include "remote/logger.hpp"

namespace dbpg::remote {

// One logged exchange.
struct LogParams {
  std::string Host;        // explicit Host of the request; "" when the URL's host is used
  std::string RemoteAddr;  // only known for received requests; "" for outbound ones
  std::string URL;
  std::string ContentType;
  std::string Method;
  std::string Status;  // "200 OK"
  int StatusCode = 0;
  std::string Response;                 // the body; "" unless WithResponse
  std::chrono::nanoseconds Duration{};  // until the response head arrived
};

using Formatter = std::function<std::string(const LogParams&)>;

struct SkipPaths {
  std::vector<std::string> OKStatus;     // not logged when answered 200
  std::vector<std::string> AllStatuses;  // never logged
};

struct LoggerConfig {
  std::shared_ptr<const remote::Logger> Logger;  // none: no logging layer
  remote::Formatter Formatter;                   // none: DefaultLogText
  remote::SkipPaths SkipPaths;
  bool WithResponse = false;  // read the body into the line; the caller still gets all of it
};

// The record's values in declared order, blank-separated, inside braces.
std::string DefaultLogText(const LogParams& p);

RoundTripper NewTransport(RoundTripper next, LoggerConfig cfg);

}  // namespace dbpg::remote

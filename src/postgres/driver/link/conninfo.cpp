/*
 * Has libpq parse a connection URL without connecting, then tests the port list itself, because
 * the parser does not check port values. Either failure goes through ParseError, which masks the
 * password both in the quoted URL and in the reason.
 */
#include "postgres/driver/link/conninfo.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "core/url_password.hpp"

namespace dbpg::postgres::driver::link {

namespace {

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// Looks at characters only: "5432,,5433" passes, "54a2" does not.
bool ValidPorts(std::string_view ports) {
  // libpq accepts a comma-separated list, one port per host; empty means the default.
  std::size_t start = 0;
  while (true) {
    auto end = ports.find(',', start);
    auto port = ports.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// libpq may quote the undecoded password in its reason (a "%00" in it, say).
std::string MaskInReason(std::string_view url, std::string reason) {
  auto [begin, end] = core::URLPasswordSpan(url);
  // An empty password must leave here: find would match it at every position and the loop below
  // would never end.
  if (begin == end) return reason;
  auto password = url.substr(begin, end - begin);
  for (auto pos = reason.find(password); pos != std::string::npos; pos = reason.find(password, pos)) {
    reason.replace(pos, password.size(), core::kPasswordMask);
    // Going on behind the mask keeps a password that occurs within the mask itself from being
    // matched again without end.
    pos += core::kPasswordMask.size();
  }
  return reason;
}

core::Error ParseError(std::string_view url, std::string reason) {
  return core::Error::New(
      fmt::format("cannot parse `{}`: {}", core::MaskURLPasswords(url), MaskInReason(url, std::move(reason))));
}

}  // namespace

core::Result<void> CheckConnString(const std::string& url) {
  char* raw_error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsFree> options(PQconninfoParse(url.c_str(), &raw_error));
  if (!options) {
    // The text is copied before PQfreemem releases libpq's buffer.
    std::string reason = raw_error != nullptr ? raw_error : "out of memory";
    PQfreemem(raw_error);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return core::Fail(ParseError(url, reason));
  }
  // The option array has no length; an entry with a null keyword ends it.
  for (auto* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    if (std::string_view(o->keyword) == "port" && !ValidPorts(o->val)) {
      return core::Fail(ParseError(url, fmt::format("invalid port \"{}\"", o->val)));
    }
  }
  return {};
}

}  // namespace dbpg::postgres::driver::link

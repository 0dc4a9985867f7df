/*
 * Turns a request target into owned strings: the parsed URL only views the input, so FromUrl
 * copies each part out of it.
 */
#include "http/request_target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace dbpg::http {

namespace {

Target FromUrl(const boost::urls::url_view& u) {
  Target t;
  t.path = u.path();
  if (t.path.empty()) t.path = "/";
  if (u.has_query()) t.raw_query = std::string(u.encoded_query());
  if (u.has_authority()) t.host = std::string(u.encoded_host_and_port());
  return t;
}

}  // namespace

core::Result<Target> ParseTarget(std::string_view target) {
  // Handled first, since neither grammar below accepts a lone asterisk.
  if (target == "*") return Target{"*", "", ""};
  auto parsed =
      target.starts_with('/') ? boost::urls::parse_origin_form(target) : boost::urls::parse_absolute_uri(target);
  if (!parsed) return core::Fail("malformed request target: " + parsed.error().message());
  return FromUrl(*parsed);
}

}  // namespace dbpg::http

/*
 * Builds the answer that sends a client to another path. The decoded path is percent-encoded byte
 * by byte, the query is attached as it came, and the result goes into Location and, for GET, into
 * a small HTML body.
 */
#include "http/redirect.hpp"

#include <cctype>

namespace dbpg::http {

namespace {

bool PathChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':  // sub-delims
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    // '%', '?' and '#' are not in PathChar, so a literal one in the decoded path is not read as an
    // escape or the start of a query. A space (0x20) becomes %20.
    if (PathChar(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void RedirectTrailingSlash(Exchange& ex, std::string_view to_path) {
  const Request& req = ex.Req();
  const bool get = req.method == "GET";
  std::string location = EscapePath(to_path);
  if (!req.raw_query.empty()) location += "?" + req.raw_query;
  ex.SetStatus(get ? 301 : 307);
  ex.SetHeader("Location", location);
  if (get || req.method == "HEAD") ex.SetHeader("Content-Type", "text/html; charset=utf-8");
  // The link needs HTML escaping as well, since PathChar lets & and ' through and the query is not
  // encoded here.
  if (get) ex.WriteString("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace dbpg::http

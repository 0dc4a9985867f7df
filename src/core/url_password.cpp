/*
 * Finds the password in a PostgreSQL URL by position and masks it in free text. MaskURLPasswords
 * tries each position of the text for a scheme, asks URLPasswordSpan for the range from there, and
 * copies everything outside that range unchanged.
 */
#include "core/url_password.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace dbpg::core {

namespace {

constexpr std::array<std::string_view, 2> kSchemes{"postgresql://", "postgres://"};

bool StartsWithFold(std::string_view text, std::string_view lower_prefix) {
  // The size test comes first, as std::equal would read past a shorter text. Only the text is
  // folded, so the prefix must be lower-case.
  return text.size() >= lower_prefix.size() &&
         std::equal(lower_prefix.begin(), lower_prefix.end(), text.begin(),
                    [](char p, char t) { return std::tolower(static_cast<unsigned char>(t)) == p; });
}

// Length of the scheme at the start of text, 0 when none of ours.
std::size_t SchemeLength(std::string_view text) {
  for (std::string_view s : kSchemes) {
    if (StartsWithFold(text, s)) return s.size();
  }
  return 0;
}

// The authority ends at the path, query or fragment, or where the URL ends
// inside its surrounding text (quote, escape, blank).
std::size_t AuthorityLength(std::string_view rest) {
  const auto end = std::find_if(rest.begin(), rest.end(), [](char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\\' || c == '\'' ||
           std::isspace(static_cast<unsigned char>(c));
  });
  return static_cast<std::size_t>(end - rest.begin());
}

}  // namespace

std::pair<std::size_t, std::size_t> URLPasswordSpan(std::string_view url) {
  const std::size_t scheme = SchemeLength(url);
  if (scheme == 0) return {0, 0};
  const std::string_view authority = url.substr(scheme, AuthorityLength(url.substr(scheme)));
  const auto at = authority.rfind('@');
  const auto colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return {0, 0};  // no password to hide
  return {scheme + colon + 1, scheme + at};
}

std::string MaskURLPasswords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t scheme = SchemeLength(text.substr(i));
    if (scheme == 0) {
      out.push_back(text[i++]);
      continue;
    }
    const auto [begin, end] = URLPasswordSpan(text.substr(i));
    if (begin == end) {
      // No password here: copy the scheme alone and go on scanning right behind it.
      out.append(text.substr(i, scheme));
      i += scheme;
      continue;
    }
    out.append(text.substr(i, begin));
    out.append(kPasswordMask);
    // `begin` and `end` count from i, not from the start of the text. The scan goes on at the "@",
    // so the host is kept.
    i += end;
  }
  return out;
}

}  // namespace dbpg::core
